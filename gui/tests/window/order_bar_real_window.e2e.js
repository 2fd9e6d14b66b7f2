'use strict';
// The order bar and the settings dialog in the real window, with real X keys and clicks,
// against the fake DXtrade server process, which counts what reaches it: a lookup's one
// subscription, the price field's spin buttons on the shown price's tick, the keys after a
// choice in a select, Shift+Tab in the dialog, and the quantity field whole at every size.
// Runs under scripts/with-display; every wait is bounded and every process ended by its pid.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { until, startSession } = require('./webdriver_session.cjs');
const { KEY, screenshotFolder, startBroker, windowPage, pixelsOf } = require('./window_page.cjs');

const BINARY = process.env.QMX_EXECUTABLE;
const FAKE_BROKER = process.env.QMX_FAKE_BROKER;
const SHOTS = screenshotFolder();
const { SHIFT, TAB, ENTER, DOWN, ESCAPE, CONTROL } = KEY;

let wd;
let broker;
let page;
let appdata;

const sync = (...a) => page.sync(...a);
const keys = (...a) => page.keys(...a);
const count = async (route) => Number((await broker.ask('count ' + route)).replace(/^count /, ''));
const value = (id) => sync('return document.getElementById(arguments[0]).value', [id]);
const focused = () => sync('return document.activeElement.id || document.activeElement.tagName');

// A real click in the middle of an element, or at an offset from its right end.
async function click(id, fromRight = null, dy = 0) {
  const [r] = await page.rects([id]);
  await page.clickAt(fromRight === null ? r.x + r.width / 2 : r.x + r.width - fromRight, r.y + r.height / 2 + dy);
}

// Replaces a field's text by typing, as the trader does.
async function typeInto(id, text) {
  await click(id);
  await keys(CONTROL, 'a');
  for (const c of text) await keys(c);
}

before(async () => {
  assert.ok(BINARY, 'QMX_EXECUTABLE names the test build of quillmex');
  assert.ok(FAKE_BROKER, 'QMX_FAKE_BROKER names the fake broker');
  broker = await startBroker(FAKE_BROKER);
  appdata = fs.mkdtempSync(path.join(os.tmpdir(), 'qmx-appdata-'));
  fs.mkdirSync(path.join(appdata, 'quillmex'));
  fs.writeFileSync(path.join(appdata, 'quillmex', 'config.toml'), [
    '[broker]', `base_url = "${broker.url}"`, 'username = "trader"', 'password = "pw"', '',
    '[[hotkeys]]', 'key = "Shift+!"', 'action = "market_buy"', 'quantity = 1', '',
    '[[hotkeys]]', 'key = "Shift+M"', 'action = "market_sell"', 'quantity = 1', '',
  ].join('\n'));
  wd = await startSession(BINARY, { APPDATA: appdata, LANG: 'en_US.UTF-8', TZ: 'UTC' });
  page = windowPage(wd);
  await until('the splash', () => sync('return splashOpen === true'));
  await new Promise((r) => setTimeout(r, 100));
  await keys('x');
  await until('the splash to go', () => sync('return !splashOpen'), 5000);
  await keys('c');
  await until('the connection', () => sync("return connected && document.getElementById('status-text').textContent === 'dxTrade'"), 60000);
});

after(async () => {
  if (wd) await wd.end();
  if (broker) broker.end();
  if (appdata) fs.rmSync(appdata, { recursive: true, force: true });
});

test('Enter in the symbol field looks the symbol up once: one search, one quote subscription', async () => {
  const routes = ['GET /api/suggest/multiasset', 'PUT /api/marketdata'];
  const before = await Promise.all(routes.map(count));
  await typeInto('ob-symbol', 'xyz');
  await keys(ENTER);
  await until('the name', () => sync("return document.getElementById('ob-symbol-name').textContent === 'XYZ Corp'"), 15000);
  // Well past the pause after typing, whose lookup Enter has taken the place of.
  await new Promise((r) => setTimeout(r, 1000));
  const after = await Promise.all(routes.map(count));
  assert.deepEqual(after.map((n, i) => n - before[i]), [1, 1]);
});

// Looks a symbol up with Enter, then presses b on the page: its ask fills the price field.
async function buyFrom(symbol, name) {
  await typeInto('ob-symbol', symbol);
  await keys(ENTER);
  await until(name, () => sync("return document.getElementById('ob-symbol-name').textContent === arguments[0]", [name]), 15000);
  await click('footer');
  await keys('b');
}

// The price after each click on its up (-) or down (+) spin button.
async function spinPrice(offsets) {
  const seen = [];
  for (const dy of offsets) {
    const was = await value('ob-price');
    await click('ob-price', 17, dy);
    await until('the price to step', async () => (await value('ob-price')) !== was, 5000).catch(() => {});
    seen.push(Number(await value('ob-price')));
  }
  return seen;
}

test('the price field\'s spin buttons step by the tick of the price shown, typed or filled by b', async () => {
  assert.equal(await broker.ask('push_quote XYZ 12.35 12.36'), 'pushed');
  assert.equal(await broker.ask('push_quote AITX 0.0021 0.0023'), 'pushed');
  await until('the quotes', () => sync('return Boolean(currentPrices.XYZ && currentPrices.AITX)'), 15000);
  await typeInto('ob-price', '12.36');
  await buyFrom('aitx', 'Artificial Intelligence Technology');
  assert.equal(await value('ob-price'), '0.0023');
  assert.deepEqual(await spinPrice([-5, 5, 5]), [0.0024, 0.0023, 0.0022]);

  await typeInto('ob-price', '0.0021');
  await buyFrom('xyz', 'XYZ Corp');
  assert.equal(await value('ob-price'), '12.36');
  assert.deepEqual(await spinPrice([-5, 5]), [12.37, 12.36]);
  await click('footer');
});

test('a choice in the type or time-in-force select gives the keys back; a hotkey in a field leaves it as it was', async () => {
  const orders = () => count('POST /api/orders/single');
  let sent = await orders();
  for (const [id, chosen] of [['ob-tif', 'GTC'], ['ob-type', 'MARKET']]) {
    await click(id);
    // The select's menu is the platform's: it takes the keys once it is up.
    await new Promise((r) => setTimeout(r, 500));
    await keys(DOWN);
    await keys(ENTER);
    await until(id + ' on ' + chosen, async () => (await value(id)) === chosen, 5000);
    await keys(SHIFT, '!');
    await until('the hotkey order after the choice in ' + id, async () => (await orders()) === sent + 1, 10000)
      .catch(async (e) => { throw new Error(e.message + ' (focus ' + await focused() + ')'); });
    sent += 1;
  }
  await sync("const t = document.getElementById('ob-type'); t.value = 'LIMIT'; t.dispatchEvent(new Event('change'));");

  // In the quantity field and, a key back from it, in the type select, hotkeys do nothing.
  await typeInto('ob-qty', '100');
  await keys(SHIFT, '!');
  await keys(SHIFT, TAB);
  const typeFocused = await focused();
  await keys(SHIFT, 'M');
  await new Promise((r) => setTimeout(r, 1000));
  assert.deepEqual([await value('ob-qty'), typeFocused, await value('ob-type'), await orders()], ['100', 'ob-type', 'LIMIT', sent]);
  await click('footer');
});

test('Shift+Tab goes back through the settings dialog, from its first control to its last', async () => {
  await keys(ESCAPE);
  await until('the dialog', () => sync('return configModalOpen'), 15000);
  const seen = [await focused()];
  for (const sequence of [[SHIFT, TAB], [SHIFT, TAB], [SHIFT, TAB], [TAB]]) {
    await keys(...sequence);
    seen.push(await focused());
  }
  await keys(ESCAPE);
  await until('the dialog to close', async () => !(await sync('return configModalOpen')), 15000);
  assert.deepEqual(seen, ['cfg-url', 'cfg-broker', 'cfg-save', 'cfg-cancel', 'cfg-save']);
});

const MUTED = [0x99, 0x99, 0x99];

function countMuted(img, r) {
  let n = 0;
  for (let y = Math.ceil(r.y); y < Math.floor(r.y + r.height); y++) {
    for (let x = Math.ceil(r.x); x < Math.floor(r.x + r.width); x++) n += img.at(x, y).every((c, i) => c === MUTED[i]);
  }
  return n;
}

// The runs of columns, left to right, where a rectangle of a screenshot holds text drawn in
// the bright text colour (the spin buttons' arrows are muted, far below it): one per digit.
function glyphRuns(img, r) {
  const runs = [];
  let run = null;
  for (let x = Math.ceil(r.x) + 1; x < Math.floor(r.x + r.width) - 1; x++) {
    let lit = false;
    for (let y = Math.ceil(r.y) + 4; y < Math.floor(r.y + r.height) - 4 && !lit; y++) lit = img.at(x, y).every((c) => c >= 200);
    if (lit && !run) runs.push(run = { x, width: 0 });
    if (lit) run.width += 1;
    else run = null;
  }
  return runs;
}

test('the quantity field shows 25000000 whole beside its spin buttons at every size, the bar on one line', async () => {
  await typeInto('ob-qty', '25000000');
  await click('footer');
  try {
    for (const [width, height] of [[900, 500], [1000, 620], [1400, 900]]) {
      await page.resize(width, height);
      const file = path.join(SHOTS, `real-quantity-${width}x${height}.png`);
      await page.screenshot(file, width, height);
      const [field] = await page.rects(['ob-qty']);
      // Eight digits, the six zeros alike: a last zero cut by the spin buttons is narrower.
      const img = pixelsOf(file);
      const runs = glyphRuns(img, field);
      const zeros = new Set(runs.slice(2).map((run) => run.width));
      assert.deepEqual([runs.length, zeros.size], [8, 1], file + ' ' + JSON.stringify(runs));
      // The spin buttons' arrows, in the muted text colour, right of the last digit.
      const arrows = { x: runs[7].x + runs[7].width, y: field.y, width: field.x + field.width - runs[7].x - runs[7].width, height: field.height };
      assert.ok(countMuted(img, arrows) > 10, file + ' spin buttons');
      // One line, inside the window.
      const line = await sync(`return [...document.getElementById('ob-row-controls').children].map((c) => {
        const b = c.getBoundingClientRect();
        return { id: c.id, middle: b.top + b.height / 2, inside: b.left >= 0 && b.right <= window.innerWidth };
      })`);
      const middles = line.map((c) => c.middle);
      assert.ok(Math.max(...middles) - Math.min(...middles) <= 1 && line.every((c) => c.inside), file + ' ' + JSON.stringify(line));
    }
  } finally {
    await page.resize(1000, 620);
  }
});
