'use strict';
// Page render benchmark (not a test): one "state-update" with 50 positions and 1,000
// orders in Chromium, a price-only update, a full one (every row changed) and one order
// changed; time per update including style and layout, and for the one-order change the
// whole frame to the next one drawn (script, style, layout and paint). The yardstick is the page at another revision
// (default HEAD~1; its frontend/main.js, or its pane files joined), run in the same browser, interleaved.
//
//   node bench/page_render_bench.js [yardstick-revision] [rounds]

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { chromium } = require('playwright-core');
const { joinPage } = require('../frontend/join');

const ROOT = path.resolve(__dirname, '..');
const FRONTEND = path.join(ROOT, 'frontend');
const ORIGIN = 'http://quillmex.test';
const REVISION = process.argv[2] || 'HEAD~1';
const ROUNDS = Number(process.argv[3] || 30);

const fx = require(path.join(FRONTEND, 'tests', 'fixtures'));

// Rows from `shift` (a new shift changes every row), prices from `tick`.
// `changed` names one order whose status reads otherwise.
function picture(shift, tick, changed) {
  const positions = [];
  for (let i = 0; i < 50; i++) positions.push(fx.position('S' + i, 100 + i + shift));
  const orders = [];
  for (let i = 0; i < 1000; i++) {
    const time = new Date(Date.UTC(2024, 0, 2, 14, 0, 0) + i * 1000).toISOString();
    orders.push(fx.fill(String(i), 'S' + (i % 50), i % 2 ? 'SELL' : 'BUY', i % 2 ? 'CLOSING' : 'OPENING', 10 + shift,
      100 + (i % 7) + shift * 0.01, time, { status: i === changed ? 'CANCELED' : (i + shift) % 3 ? 'FILLED' : 'WORKING' }));
  }
  const prices = {};
  for (let i = 0; i < 50; i++) prices['S' + i] = fx.quote('S' + i, 100 + tick * 0.01, 100.02 + tick * 0.01, 100.01);
  return fx.appState({ positions, orders, prices });
}

function bridge() {
  const listeners = {};
  window.quillmex = {
    invoke: (cmd) => Promise.resolve(cmd === 'get_state' ? { connected: false, account: null, state: null }
      : cmd === 'get_hotkeys' ? [] : cmd === 'get_config' ? { broker_type: 'dxtrade', theme: null } : null),
    listen: (event, handler) => { (listeners[event] = listeners[event] || []).push(handler); return Promise.resolve(() => {}); },
  };
  // Delivers one event and answers the milliseconds to the next laid-out document.
  window.__deliver = (event, payload) => {
    const start = performance.now();
    for (const h of listeners[event] || []) h({ event, payload });
    void document.body.offsetHeight;
    return performance.now() - start;
  };
  // Delivers one event and answers the milliseconds until the frame after it is drawn.
  window.__deliverFrame = (event, payload) => new Promise((resolve) => {
    requestAnimationFrame(() => {
      const start = performance.now();
      for (const h of listeners[event] || []) h({ event, payload });
      requestAnimationFrame(() => resolve(performance.now() - start));
    });
  });
}

async function openPage(context, script) {
  const page = await context.newPage();
  page.on('pageerror', (e) => console.error('pageerror:', e.message));
  page.on('crash', () => console.error('page crashed'));
  await page.route(ORIGIN + '/**', (route) => {
    const p = new URL(route.request().url()).pathname;
    if (p === '/main.js') return route.fulfill({ body: script, contentType: 'text/javascript' });
    const file = path.join(FRONTEND, p === '/' ? 'index.html' : p);
    if (!fs.existsSync(file)) return route.fulfill({ status: 404, body: '' });
    return route.fulfill({ body: fs.readFileSync(file), contentType: p.endsWith('.css') ? 'text/css' : 'text/html' });
  });
  await page.addInitScript(bridge);
  await page.goto(ORIGIN + '/index.html');
  await page.waitForFunction(() => typeof window.__deliver === 'function');
  await page.evaluate(() => window.__deliver('connection-status', { connected: true, account: 'ACC-1', status: 'Connected' }));
  return page;
}

const deliver = (page, state) => page.evaluate((s) => window.__deliver('state-update', { state: s }), state);
const deliverFrame = (page, state) => page.evaluate((s) => window.__deliverFrame('state-update', { state: s }), state);

// The page script at a revision: joined by that revision's own join.js, or its one main.js
// from before the page was split.
function scriptAt(revision) {
  const show = (file) => execFileSync('git', ['show', revision + ':frontend/' + file],
    { cwd: ROOT, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  let joiner;
  try {
    joiner = show('join.js');
  } catch {
    return show('main.js');
  }
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qmx-page-'));
  try {
    fs.writeFileSync(path.join(dir, 'join.js'), joiner);
    return require(path.join(dir, 'join.js')).joinPage((name) => show('src/' + name));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

function median(v) {
  const s = v.slice().sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

(async () => {
  const yardstick = scriptAt(REVISION);
  const current = joinPage();
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run',
      // Both pages share one browser: a page behind the other must still draw at full rate.
      '--disable-renderer-backgrounding', '--disable-background-timer-throttling', '--disable-backgrounding-occluded-windows'],
  });
  try {
    const context = await browser.newContext({ viewport: { width: 1000, height: 620 }, locale: 'en-US', timezoneId: 'UTC' });
    const pages = { yardstick: await openPage(context, yardstick), current: await openPage(context, current) };
    const times = {};
    for (const name of Object.keys(pages)) times[name] = { price: [], full: [], one: [] };
    for (const name of Object.keys(pages)) await deliver(pages[name], picture(0, 0));
    for (let round = 1; round <= ROUNDS; round++) {
      for (const name of Object.keys(pages)) {
        times[name].full.push(await deliver(pages[name], picture(round, 2 * round)));
        times[name].price.push(await deliver(pages[name], picture(round, 2 * round + 1)));
        await pages[name].bringToFront();
        times[name].one.push(await deliverFrame(pages[name], picture(round, 2 * round + 1, round)));
      }
    }
    console.log('per update, ms (median of ' + ROUNDS + '; 50 positions, 1,000 orders)');
    const label = { price: 'price-only', full: 'full      ', one: 'one order (frame)' };
    for (const kind of ['price', 'full', 'one']) {
      const y = median(times.yardstick[kind]);
      const c = median(times.current[kind]);
      console.log(`${label[kind]}  yardstick (${REVISION}) ${y.toFixed(2)}  current ${c.toFixed(2)}  ratio ${(c / y).toFixed(2)}`);
    }
    const y = Math.max(...times.yardstick.one);
    const c = Math.max(...times.current.one);
    console.log(`one order, longest frame  yardstick ${y.toFixed(2)}  current ${c.toFixed(2)}  ratio ${(c / y).toFixed(2)}`);
  } finally {
    await browser.close();
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
