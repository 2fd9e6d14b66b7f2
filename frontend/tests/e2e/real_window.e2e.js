'use strict';
// The page in the real window with the real back-end, driven through WebKitWebDriver,
// against the fake DXtrade server process: start-up and splash, connect from the keyboard,
// one hotkey order reaching the server, a pushed order re-rendering the table, a theme change.
// Runs under scripts/with-display; every wait is bounded and every process ended by its pid.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const { createInterface } = require('node:readline');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { until, startSession } = require('../../../gui/src/shell/webdriver_session.cjs');

const BINARY = process.env.QMX_EXECUTABLE;
const FAKE_BROKER = process.env.QMX_FAKE_BROKER;
const SHOTS = process.env.QMX_SCREENSHOT_DIR || fs.mkdtempSync(path.join(os.tmpdir(), 'qmx-shots-'));
// A clean build tree has no screenshot folder until some test makes one.
fs.mkdirSync(SHOTS, { recursive: true });
const SHIFT = '\uE008';

let wd;
let broker;
let brokerLines;
let session;

const call = (...a) => wd.call(...a);
const sync = (script, args = []) => call('POST', `/session/${session}/execute/sync`, { script, args });

async function keys(...sequence) {
  const actions = [];
  for (const k of sequence) actions.push({ type: 'keyDown', value: k });
  for (const k of sequence.slice().reverse()) actions.push({ type: 'keyUp', value: k });
  await call('POST', `/session/${session}/actions`, { actions: [{ type: 'key', id: 'keyboard', actions }] });
}

// The display's own pixels: the driver's /screenshot was seen answering a frame from
// several steps back, while the display showed the page as it was.
// After two rendering updates (under a loaded software renderer one can take a second),
// polled until the window shows more than its blank background.
async function screenshot(name) {
  const file = path.join(SHOTS, name);
  await call('POST', `/session/${session}/execute/async`, {
    script: 'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));', args: [],
  });
  await until('a painted window', async () => {
    await new Promise((r) => setTimeout(r, 300));
    execFileSync('import', ['-window', 'root', '-crop', '1000x620+0+0', file]);
    return Number(execFileSync('convert', [file, '-format', '%k', 'info:'], { encoding: 'utf8' })) > 16;
  }, 10000);
}

// One command to the fake broker, answered by one line.
function ask(command) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('fake broker did not answer ' + command)), 30000);
    brokerLines.once('line', (line) => {
      clearTimeout(timer);
      resolve(line);
    });
    broker.stdin.write(command + '\n');
  });
}

before(async () => {
  assert.ok(BINARY, 'QMX_EXECUTABLE names the test build of quillmex');
  assert.ok(FAKE_BROKER, 'QMX_FAKE_BROKER names the fake broker');
  broker = spawn(FAKE_BROKER, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  brokerLines = createInterface({ input: broker.stdout });
  const first = await new Promise((resolve) => brokerLines.once('line', resolve));
  const url = first.replace(/^base_url /, '');
  assert.match(url, /^http:\/\/127\.0\.0\.1:\d+$/);

  // A settings file with a login in it (the start-up moves it into the keyring) and one
  // market hotkey, so an order needs no quote.
  const appdata = fs.mkdtempSync(path.join(os.tmpdir(), 'qmx-appdata-'));
  fs.mkdirSync(path.join(appdata, 'quillmex'));
  fs.writeFileSync(path.join(appdata, 'quillmex', 'config.toml'), [
    '[broker]', `base_url = "${url}"`, 'username = "trader"', 'password = "pw"', '',
    '[[hotkeys]]', 'key = "Shift+M"', 'action = "market_buy"', 'quantity = 1', '',
  ].join('\n'));

  wd = await startSession(BINARY, { APPDATA: appdata, LANG: 'en_US.UTF-8', TZ: 'UTC' });
  session = wd.id;
});

after(async () => {
  if (wd) await wd.end();
  if (broker) {
    broker.stdin.end('quit\n');
    broker.kill('SIGTERM');
  }
});

test('start-up shows the splash with the configured hotkey; a key closes it', async () => {
  await until('the splash', () => sync('return splashOpen === true'));
  const trade = await sync("return [...document.querySelectorAll('#splash-trade-keys .splash-row')].map(r => r.textContent)");
  assert.deepEqual(trade, ['Shift+MMarket Buy (1)']);
  assert.equal(await sync("return document.getElementById('version-badge').textContent"), 'v0.9.137 (f9f35c45)');
  await screenshot('real-splash.png');
  await new Promise((r) => setTimeout(r, 100));
  await keys('x');
  await until('the splash to go', () => sync("return document.getElementById('hotkey-splash').style.display === 'none'"), 5000);
});

test('c connects to the fake broker', async () => {
  await keys('c');
  await until('the connection', () => sync("return connected && document.getElementById('status-text').textContent === 'dxTrade'"), 60000);
  const view = await sync(`return {
    dot: document.getElementById('status-dot').className,
    button: document.getElementById('connect-btn').textContent,
    account: document.getElementById('account-select').value,
    barShown: !document.getElementById('order-bar').classList.contains('hidden'),
  }`);
  assert.deepEqual(view, { dot: 'connected', button: 'Disconnect', account: 'ACC1', barShown: true });
  await until('the Locate button', () => sync("return document.getElementById('locate-toggle').style.display === ''"), 10000);
});

test('a hotkey order reaches the server and a pushed order re-renders the table', async () => {
  await sync("const s = document.getElementById('ob-symbol'); s.value = 'aapl'; s.blur();");
  await keys(SHIFT, 'M');
  const order = await ask('wait_order');
  assert.match(order, /^order /);
  const body = JSON.parse(order.slice('order '.length));
  assert.equal(JSON.stringify(body).includes('AAPL'), true, order);
  await until('the order bar message', () => sync("return document.getElementById('ob-status').textContent === 'Bought 1 AAPL'"), 10000);

  assert.equal(await ask('push_orders'), 'pushed');
  const row = await until('the pushed order in the table', () => sync(`
    const r = document.querySelector('#orders-body tr');
    return r ? [...r.cells].map(c => c.textContent) : null;`), 15000);
  assert.deepEqual(row.slice(0, 8), ['AAPL', 'BUY', 'MARKET', '1.0', '--', '188.50', '--', 'FILLED']);
  assert.equal(await sync("return document.getElementById('ord-count').textContent"), '1');
});

test('t changes the theme in the real window', async () => {
  await keys('t');
  assert.equal(await sync("return document.documentElement.getAttribute('data-theme')"), 'terminal');
  assert.equal(await sync("return document.getElementById('ob-status').textContent"), 'Theme: Terminal Green');
  await screenshot('real-terminal.png');
});
