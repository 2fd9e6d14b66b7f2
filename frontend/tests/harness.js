'use strict';
// Drives the real page files in Debian's Chromium under the window's security policy,
// with a stand-in bridge that records every invoke and lets a test emit events and
// choose each command's answer (a value, a rejection text, or a promise held open).

const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { chromium } = require('playwright-core');
const fixtures = require('./fixtures');
const { joinPage } = require('../join');

const FRONTEND = path.resolve(__dirname, '..');
const ORIGIN = 'http://quillmex.test';
const CHROMIUM = process.env.QMX_CHROMIUM || '/usr/bin/chromium';
const CLOCK_LEAD_MS = 10 * 60 * 1000;

const ASSETS = {
  '/index.html': 'text/html; charset=utf-8',
  '/main.js': 'text/javascript; charset=utf-8',
  '/styles.css': 'text/css; charset=utf-8',
};

// The script the build joined (ctest names it); run by hand, the pane files joined alike.
function assetBytes(file) {
  if (file !== '/main.js') return fs.readFileSync(path.join(FRONTEND, file));
  return process.env.QMX_PAGE_SCRIPT ? fs.readFileSync(process.env.QMX_PAGE_SCRIPT) : joinPage();
}

function inlineScriptHash(html) {
  const scripts = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)];
  return scripts.map((m) => "'sha256-" + crypto.createHash('sha256').update(m[1], 'utf8').digest('base64') + "'");
}

function contentSecurityPolicy() {
  const html = fs.readFileSync(path.join(FRONTEND, 'index.html'), 'utf8');
  return "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' " + inlineScriptHash(html).join(' ');
}

// Runs in the page before any of its scripts.
function installStubBridge(config) {
  const calls = [];
  const answers = config.answers;
  const listeners = {};
  const held = [];
  // Answers arrive as a later task, as they do across the real bridge.
  let inflight = 0;
  const channel = new MessageChannel();
  const deliveries = [];
  channel.port1.onmessage = () => {
    inflight -= 1;
    deliveries.shift()();
  };
  // Nothing is answered before the document is parsed: a real round trip is slower than that.
  let parsed = false;
  const later = (fn) => {
    inflight += 1;
    deliveries.push(fn);
    if (parsed) channel.port2.postMessage(0);
  };
  document.addEventListener('DOMContentLoaded', () => {
    parsed = true;
    for (let i = 0; i < deliveries.length; i++) channel.port2.postMessage(0);
  });
  const answerFor = (cmd) => {
    const entry = answers[cmd];
    if (Array.isArray(entry)) return entry.length > 1 ? entry.shift() : entry[0];
    return entry;
  };
  window.__stub = {
    calls,
    answers,
    listeners,
    held,
    idle: () => inflight === 0,
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd),
    // Settles the oldest held invoke of a command.
    settle(cmd, outcome) {
      const i = held.findIndex((h) => h.cmd === cmd);
      if (i < 0) throw new Error('no held invoke of ' + cmd);
      const [h] = held.splice(i, 1);
      if (outcome && 'error' in outcome) h.reject(outcome.error);
      else h.resolve(outcome ? outcome.value : null);
    },
    emit(event, payload) {
      for (const handler of listeners[event] || []) handler({ event, payload: JSON.parse(JSON.stringify(payload)) });
    },
  };
  window.quillmex = {
    invoke(cmd, args) {
      calls.push({ cmd, args: args === undefined ? null : JSON.parse(JSON.stringify(args)) });
      const answer = answerFor(cmd);
      if (answer && answer.hold) return new Promise((resolve, reject) => held.push({ cmd, resolve, reject }));
      return new Promise((resolve, reject) => later(() => {
        if (answer && 'error' in answer) reject(answer.error);
        else resolve(answer && 'value' in answer ? JSON.parse(JSON.stringify(answer.value)) : null);
      }));
    },
    listen(event, handler) {
      (listeners[event] = listeners[event] || []).push(handler);
      return Promise.resolve(() => {});
    },
  };
}

function defaultAnswers() {
  return {
    get_hotkeys: { value: fixtures.defaultHotkeys() },
    get_version: { value: '0.9.137 (f9f35c45)' },
    get_config: { value: fixtures.config() },
    get_state: { value: { connected: false, account: null, state: null } },
  };
}

function launchOptions() {
  return {
    executablePath: CHROMIUM,
    headless: true,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  };
}

let browser = null;

// The browser the page test files share (browser_server.js) when there is one, else an own one.
async function launch() {
  if (!browser) {
    const shared = process.env.QMX_BROWSER_ENDPOINT;
    if (shared && fs.existsSync(shared)) browser = await chromium.connect(JSON.parse(fs.readFileSync(shared, 'utf8')).endpoint);
    else browser = await chromium.launch(launchOptions());
  }
  return browser;
}

async function close() {
  if (browser) await browser.close();
  browser = null;
}

// Opens the page with a fake clock. `answers` override the defaults per command.
// Unless `keepSplash`, the start-up splash is run out so keys reach the router.
async function openPage({ answers = {}, keepSplash = false, time = Date.UTC(2024, 0, 2, 14, 30, 0) } = {}) {
  const b = await launch();
  const context = await b.newContext({ viewport: { width: 1000, height: 620 }, locale: 'en-US', timezoneId: 'UTC' });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push('pageerror: ' + e.message));
  page.on('console', (m) => {
    if (m.type() === 'error' && /Content Security Policy|Refused/.test(m.text())) problems.push(m.text());
  });
  const csp = contentSecurityPolicy();
  await context.route(ORIGIN + '/**', async (route) => {
    const p = new URL(route.request().url()).pathname;
    const file = p === '/' ? '/index.html' : p;
    if (!ASSETS[file]) return route.fulfill({ status: 404, body: '' });
    const headers = file === '/index.html' ? { 'Content-Security-Policy': csp } : {};
    return route.fulfill({ body: assetBytes(file), contentType: ASSETS[file], headers });
  });
  // Paused: timers fire only when a test runs the clock. The installed clock runs in real time
  // until paused, so it starts well before the pause point: a loaded machine may take seconds.
  await page.clock.install({ time: time - CLOCK_LEAD_MS });
  await page.clock.pauseAt(time);
  await page.addInitScript(installStubBridge, { answers: { ...defaultAnswers(), ...answers } });
  await page.goto(ORIGIN + '/index.html');
  await page.waitForFunction(() => window.__stub.calls.some((c) => c.cmd === 'get_state'));
  await settle(page);
  if (!keepSplash) await page.clock.runFor(4000 + 300 + 10);
  const t = {
    page,
    problems,
    close: () => context.close(),
    calls: (cmd) => page.evaluate((c) => (c ? window.__stub.callsOf(c) : window.__stub.calls), cmd),
    emit: async (event, payload) => {
      await page.evaluate(([e, p]) => window.__stub.emit(e, p), [event, payload]);
      await settle(page);
    },
    answer: (cmd, answer) => page.evaluate(([c, a]) => { window.__stub.answers[c] = a; }, [cmd, answer]),
    settleHeld: async (cmd, outcome) => {
      await page.evaluate(([c, o]) => window.__stub.settle(c, o), [cmd, outcome]);
      await settle(page);
    },
    settle: () => settle(page),
    text: (selector) => page.textContent(selector),
    value: (expression, arg) => page.evaluate(expression, arg),
    key: async (key, options) => {
      await page.keyboard.press(key, options);
      await settle(page);
    },
    // Sends one keydown with exact properties, e.g. an auto-repeat, straight to the document.
    keydown: async (init) => {
      await page.evaluate((i) => document.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...i })), init);
      await settle(page);
    },
    connect: async (state) => {
      await t.emit('connection-status', { connected: true, account: 'ACC-1', status: 'Connected' });
      if (state) await t.emit('state-update', { state });
    },
  };
  return t;
}

// Lets the page run until no stub answer is on its way (answers may lead to more invokes).
async function settle(page) {
  for (let i = 0; i < 50; i++) {
    const idle = await page.evaluate(() => new Promise((resolve) => {
      const ch = new MessageChannel();
      ch.port1.onmessage = () => resolve(window.__stub.idle());
      ch.port2.postMessage(0);
    }));
    if (idle) return;
  }
  throw new Error('page never settled');
}

module.exports = { openPage, launch, launchOptions, close, contentSecurityPolicy, FRONTEND };
