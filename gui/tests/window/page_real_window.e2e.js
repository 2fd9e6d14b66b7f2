'use strict';
// The page in the real window with the real back-end, driven through WebKitWebDriver,
// against the fake DXtrade server process: start-up and splash, connect from the keyboard,
// hotkey orders reaching the server, a pushed order re-rendering the table, the five themes
// as WebKitGTK paints them, the settings dialog, a short-locate offer at the window's
// default size, the widest figures whole at every window size, and a normal run that leaves
// the user's home and cache folders alone.
// Runs under scripts/with-display; every wait is bounded and every process ended by its pid.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { until, startSession } = require('./webdriver_session.cjs');
const { KEY, screenshotFolder, startBroker, windowPage, pixelsOf } = require('./window_page.cjs');

const BINARY = process.env.QMX_EXECUTABLE;
const FAKE_BROKER = process.env.QMX_FAKE_BROKER;
const SHOTS = screenshotFolder();
const { SHIFT, ESCAPE, TAB } = KEY;
const W = 1000;
const H = 620;
// WebKitGTK's own faces for a select and for a number field's spin buttons, the same in
// every theme: a page that shows one has lost its theme there.
const NATIVE_FACES = { select: [0x34, 0x34, 0x34], 'spin buttons': [0x2d, 0x2d, 0x2d] };
const THEME_BACKGROUNDS = {
  default: { primary: '#0d0d0d', secondary: '#161616', toolbar: '#1c1c1c', muted: '#999999' },
  terminal: { primary: '#000000', secondary: '#0a0a0a', toolbar: '#0d1a0d', muted: '#33aa33' },
  cyberpunk: { primary: '#0a0014', secondary: '#120020', toolbar: '#1a0030', muted: '#8080bb' },
  blood: { primary: '#0d0000', secondary: '#1a0000', toolbar: '#200000', muted: '#994444' },
  metal: { primary: '#1a1a1a', secondary: '#222222', toolbar: '#2a2a2a', muted: '#808080' },
};
const THEMED_SELECTS = ['account-select', 'ob-type', 'ob-tif', 'loc-dest'];
const NUMBER_FIELDS = ['ob-qty', 'ob-price', 'loc-qty'];

let wd;
let broker;
let session;
let page;
// The run's own home, cache, data and settings folders, and what they held at the start.
let home;
let homeBefore;

// The page of the session the run opens, and the fake broker it trades with.
const call = (...a) => page.call(...a);
const sync = (...a) => page.sync(...a);
const keys = (...a) => page.keys(...a);
const framesLater = () => page.framesLater();
const rects = (ids) => page.rects(ids);
const resize = (width, height) => page.resize(width, height);
const screenshot = (name, width = W, height = H) => page.screenshot(path.join(SHOTS, name), width, height);
const ask = (command) => broker.ask(command);

const pixels = pixelsOf;

const rgb = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
const same = (p, c) => p[0] === c[0] && p[1] === c[1] && p[2] === c[2];

function countColour(img, colour, rect = { x: 0, y: 0, width: W, height: H }) {
  let n = 0;
  for (let y = Math.max(0, rect.y); y < Math.min(H, rect.y + rect.height); y++) {
    for (let x = Math.max(0, rect.x); x < Math.min(W, rect.x + rect.width); x++) if (same(img.at(x, y), colour)) n++;
  }
  return n;
}

// Where a 4x4 block of one colour stands (text edges never fill one), or null.
function blockOf(img, colour) {
  for (let y = 0; y + 4 <= H; y++) {
    for (let x = 0; x + 4 <= W; x++) {
      let all = true;
      for (let dy = 0; dy < 4 && all; dy++) for (let dx = 0; dx < 4 && all; dx++) all = same(img.at(x + dx, y + dy), colour);
      if (all) return { x, y };
    }
  }
  return null;
}

// The most frequent colour inside a rectangle, as #rrggbb.
// Two '#rrggbb' colours whose channels differ by at most `levels`.
function nearColour(a, b, levels) {
  for (let i = 1; i < 7; i += 2) {
    if (Math.abs(parseInt(a.slice(i, i + 2), 16) - parseInt(b.slice(i, i + 2), 16)) > levels) return false;
  }
  return true;
}

function dominant(img, rect) {
  const counts = new Map();
  for (let y = rect.y; y < rect.y + rect.height; y++) {
    for (let x = rect.x; x < rect.x + rect.width; x++) {
      const key = '#' + Buffer.from(img.at(x, y)).toString('hex');
      counts.set(key, (counts.get(key) || 0) + 1);
    }
  }
  return [...counts].sort((a, b) => b[1] - a[1])[0][0];
}

// The rectangle of an element inside its border, in whole pixels.
const insideOf = (r) => ({ x: Math.ceil(r.x) + 2, y: Math.ceil(r.y) + 2, width: Math.floor(r.width) - 4, height: Math.floor(r.height) - 4 });

// Every file and folder under a folder, with the size of each file.
function tree(dir) {
  const out = [];
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true }).sort((a, b) => a.name.localeCompare(b.name))) {
      const p = path.join(d, e.name);
      if (e.isDirectory()) {
        out.push(path.relative(dir, p) + '/');
        walk(p);
      } else {
        out.push(path.relative(dir, p) + ' ' + fs.lstatSync(p).size);
      }
    }
  };
  walk(dir);
  return out;
}

// The processes below one, found through /proc; a zombie counts as gone.
function descendants(pid) {
  const children = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(name));
    } catch {
      // It ended while we looked.
    }
  }
  const out = [];
  const walk = (p) => {
    for (const c of children.get(p) || []) {
      out.push(c);
      walk(c);
    }
  };
  walk(pid);
  return out;
}

function running(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

before(async () => {
  assert.ok(BINARY, 'QMX_EXECUTABLE names the test build of quillmex');
  assert.ok(FAKE_BROKER, 'QMX_FAKE_BROKER names the fake broker');
  broker = await startBroker(FAKE_BROKER);
  const { url } = broker;

  // A settings file with a login in it (the start-up moves it into the keyring), a market
  // hotkey, which needs no quote, and a limit hotkey priced from the pushed quote.
  const appdata = fs.mkdtempSync(path.join(os.tmpdir(), 'qmx-appdata-'));
  fs.mkdirSync(path.join(appdata, 'quillmex'));
  fs.writeFileSync(path.join(appdata, 'quillmex', 'config.toml'), [
    '[broker]', `base_url = "${url}"`, 'username = "trader"', 'password = "pw"', '',
    '[[hotkeys]]', 'key = "Shift+M"', 'action = "market_buy"', 'quantity = 1', '',
    '[[hotkeys]]', 'key = "Shift+L"', 'action = "limit_sell"', 'quantity = 2', 'price_offset = 0.05', '',
  ].join('\n'));

  // A normal run: its own empty home folders, and none of the wrapper's switches that keep
  // the renderer off the disk.
  home = fs.mkdtempSync(path.join(os.tmpdir(), 'qmx-home-'));
  for (const d of ['home', 'cache', 'data', 'config']) fs.mkdirSync(path.join(home, d));
  homeBefore = tree(home);
  wd = await startSession(BINARY, {
    APPDATA: appdata, LANG: 'en_US.UTF-8', TZ: 'UTC', MESA_SHADER_CACHE_DISABLE: undefined,
    HOME: path.join(home, 'home'), XDG_CACHE_HOME: path.join(home, 'cache'), XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CONFIG_HOME: path.join(home, 'config'),
  });
  session = wd.id;
  page = windowPage(wd);
});

after(async () => {
  if (wd) await wd.end();
  if (home) fs.rmSync(home, { recursive: true, force: true });
  if (broker) broker.end();
});

test('start-up shows the splash with the configured hotkey; a key closes it', async () => {
  await until('the splash', () => sync('return splashOpen === true'));
  const trade = await sync("return [...document.querySelectorAll('#splash-trade-keys .splash-row')].map(r => r.textContent)");
  assert.deepEqual(trade, ['Shift+MMarket Buy (1)', 'Shift+LLimit Sell (2)']);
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
  // The account select at the height of its text, not the platform's 36 px button.
  const [select] = await rects(['account-select']);
  assert.ok(select.height <= 30, JSON.stringify(select));
});

test('hotkey orders reach the server as the bindings say and a pushed order re-renders the table', async () => {
  await sync("const s = document.getElementById('ob-symbol'); s.value = 'aapl'; s.blur();");
  assert.equal(await ask('push_quote'), 'pushed');
  await until('the pushed quote', () => sync('return currentPrices.AAPL && currentPrices.AAPL.ask === 187.3'), 15000);
  const sent = async (n) => {
    const line = await ask('wait_order ' + n);
    assert.match(line, /^order /);
    const body = JSON.parse(line.slice('order '.length));
    return { symbol: body.legs[0].symbol, side: body.orderSide, type: body.orderType, quantity: body.quantity,
      price: body.limitPrice, tif: body.timeInForce };
  };
  await keys(SHIFT, 'M');
  assert.deepEqual(await sent(1), { symbol: 'AAPL', side: 'BUY', type: 'MARKET', quantity: 1, price: undefined, tif: 'DAY' });
  await until('the order bar message', () => sync("return document.getElementById('ob-status').textContent === 'Bought 1 AAPL'"), 10000);
  // A limit sell waits at the ask less the binding's offset; the server sees a signed quantity.
  await keys(SHIFT, 'L');
  assert.deepEqual(await sent(2), { symbol: 'AAPL', side: 'SELL', type: 'LIMIT', quantity: -2, price: 187.25, tif: 'DAY' });
  await until('the order bar message', () => sync("return document.getElementById('ob-status').textContent === 'Sold 2 AAPL @ 187.25'"), 10000);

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

test('an arriving short-locate offer shows whole, Accept and Decline included, at the default size without scrolling', async () => {
  assert.deepEqual(await sync('return [window.innerWidth, window.innerHeight]'), [W, H]);
  assert.equal(await ask('push_locate'), 'pushed');
  await until('the offer', () => sync(`return locatePaneOpen && activeLocate && activeLocate.symbol === 'GME'
    && document.getElementById('locate-quote').style.display !== 'none'`), 15000);
  const [pane, ...inside] = await rects(['locate-pane', 'locate-quote', 'lq-accept', 'lq-decline', 'loc-symbol']);
  const within = (b) => b.height > 0 && b.y >= pane.y && b.y + b.height <= pane.y + pane.height
    && b.x >= pane.x && b.x + b.width <= pane.x + pane.width && b.y + b.height <= H && b.x + b.width <= W;
  for (const b of inside) assert.ok(within(b), JSON.stringify({ pane, b }));
  await screenshot('real-locate.png');
});

// A screenshot taken until the display shows the theme's three backgrounds, read back.
async function themedScreenshot(theme, file) {
  const colours = THEME_BACKGROUNDS[theme];
  return until('the ' + theme + ' theme on the display in ' + file, async () => {
    await screenshot(file);
    const i = pixels(path.join(SHOTS, file));
    const painted = ['primary', 'secondary', 'toolbar'].every((k) => countColour(i, rgb(colours[k])) > 1000);
    return painted ? i : undefined;
  }, 30000);
}

function assertNoNativeFace(img, theme, file) {
  for (const [what, face] of Object.entries(NATIVE_FACES)) {
    assert.equal(blockOf(img, face), null, theme + ': the native face of ' + what + ' in ' + file);
  }
}

const inWindow = (r) => r.width > 0 && r.x >= 0 && r.y >= 0 && r.x + r.width <= W && r.y + r.height <= H;

test('each theme paints its own backgrounds, the selects and spin buttons included, and no native control face', async () => {
  // The locate pane open, for its destination select.
  await sync("if (!locatePaneOpen) toggleLocatePane(); document.activeElement.blur()");
  for (const theme of Object.keys(THEME_BACKGROUNDS)) {
    const colours = THEME_BACKGROUNDS[theme];
    await sync('applyTheme(arguments[0])', [theme]);
    // A fresh offer, so that it still runs on a slow machine, seen whole at the top of the pane.
    assert.equal(await ask('push_locate'), 'pushed');
    await until('the offer', () => sync(`const pane = document.getElementById('locate-pane'); pane.scrollTop = 0;
      return activeLocate && document.getElementById('locate-quote').style.display !== 'none'`), 15000);
    const offerFile = 'real-locate-' + theme + '.png';
    assertNoNativeFace(await themedScreenshot(theme, offerFile), theme, offerFile);

    // An offer shown above the form pushes it down: the form scrolled into sight for its fields.
    await sync("document.getElementById('locate-form').scrollIntoView({ block: 'nearest' })");
    const file = 'real-theme-' + theme + '.png';
    const img = await themedScreenshot(theme, file);
    assertNoNativeFace(img, theme, file);
    for (const r of await rects(THEMED_SELECTS)) {
      assert.ok(inWindow(r), theme + ': ' + r.id + ' in the window ' + JSON.stringify(r));
      assert.equal(dominant(img, insideOf(r)), colours.primary, theme + ': ' + r.id + ' in ' + file);
    }
    // The spin buttons stand at the right end of a number field, inside its 10 px padding:
    // that strip is painted like the rest of the field (the price field is dimmed as a whole).
    for (const r of await rects(NUMBER_FIELDS)) {
      assert.ok(inWindow(r), theme + ': ' + r.id + ' in the window ' + JSON.stringify(r));
      const inner = insideOf(r);
      const spin = { x: inner.x + inner.width - 23, y: inner.y + 2, width: 14, height: inner.height - 4 };
      const field = { x: inner.x, y: inner.y, width: inner.width - 30, height: inner.height };
      // A dimmed field blends a level or two apart across its width; a native face is dozens apart.
      const [a, b] = [dominant(img, spin), dominant(img, field)];
      assert.ok(nearColour(a, b, 3), theme + ': the spin buttons of ' + r.id + ' in ' + file + ': ' + a + ' vs ' + b);
    }
  }
  await sync("applyTheme('default')");
});

test('the themed spin buttons still step a number field', async () => {
  const [r] = await rects(['loc-qty']);
  assert.ok(inWindow(r), JSON.stringify(r));
  const click = (dy) => page.clickAt(r.x + r.width - 17, r.y + r.height / 2 + dy);
  await sync("document.getElementById('loc-qty').value = '100'");
  await click(-5);
  await until('the value stepped up', () => sync("return document.getElementById('loc-qty').value === '101'"), 5000);
  await click(5);
  await until('the value stepped down', () => sync("return document.getElementById('loc-qty').value === '100'"), 5000)
    .catch(async (e) => { throw new Error(e.message + ' ' + await sync("return document.getElementById('loc-qty').value")); });
  await sync("document.activeElement.blur()");
});

test('Escape opens the settings dialog in each theme, its password button draws its icon, Save stores and closes', async () => {
  await sync("document.activeElement.blur()");
  const dialogShown = () => sync("return configModalOpen && document.getElementById('config-modal').style.display !== 'none'");
  for (const theme of [...Object.keys(THEME_BACKGROUNDS).filter((t) => t !== 'default'), 'default']) {
    await sync('applyTheme(arguments[0])', [theme]);
    await keys(ESCAPE);
    await until('the dialog', dialogShown, 15000);
    const [toggle] = await rects(['cfg-pass-toggle']);
    assert.equal(await sync("return document.getElementById('cfg-pass-toggle').textContent"), '');
    // The eye, in the muted text colour (the broker select and client id keep the platform's look).
    const file = 'real-settings-' + theme + '.png';
    await until('the dialog and its password icon on the display', async () => {
      await screenshot(file);
      const i = pixels(path.join(SHOTS, file));
      return countColour(i, rgb(THEME_BACKGROUNDS[theme].muted), insideOf(toggle)) > 4;
    }, 30000);
    if (theme === 'default') break;
    await keys(ESCAPE);
    await until('the dialog to close', async () => !(await dialogShown()), 15000);
  }
  const save = await call('POST', `/session/${session}/element`, { using: 'css selector', value: '#cfg-save' });
  await call('POST', `/session/${session}/element/${Object.values(save)[0]}/click`, {});
  await until('the saved settings', () => sync(`return !configModalOpen
    && document.getElementById('config-modal').style.display === 'none'
    && document.getElementById('status-text').textContent === 'Config saved'`), 15000)
    .catch(async (e) => { throw new Error(e.message + ' ' + await sync("return [configModalOpen, document.getElementById('status-text').textContent, document.activeElement.id]")); });
});

test('the open settings dialog keeps Tab and Shift+Tab among its own fields and buttons', async () => {
  const dialogShown = () => sync("return configModalOpen && document.getElementById('config-modal').style.display !== 'none'");
  await keys(ESCAPE);
  await until('the dialog', dialogShown, 15000);
  const left = [];
  for (const sequence of [[TAB], [SHIFT, TAB]]) {
    for (let i = 0; i < 12; i++) {
      await keys(...sequence);
      const at = await sync(`const a = document.activeElement;
        return document.getElementById('config-modal').contains(a) ? null : (a.id || a.tagName)`);
      if (at) left.push(sequence.length + ':' + at);
    }
  }
  await keys(ESCAPE);
  await until('the dialog to close', async () => !(await dialogShown()), 15000);
  await sync('document.activeElement.blur()');
  assert.deepEqual(left, []);
});

// Every table cell whose text does not fit it, but the symbol (cut with an ellipsis) and the row button.
const CUT_CELLS = `return [...document.querySelectorAll('#positions-body td, #orders-body td, #locate-body td')]
  .filter((c) => c.cellIndex > 0 && !c.classList.contains('act') && c.scrollWidth > c.clientWidth)
  .map((c) => c.closest('table').id + ' ' + c.textContent + ' ' + c.scrollWidth + '>' + c.clientWidth)`;

// Scrolls a section until a dimmed final row lies under its sticky headers, and answers the
// headers that are not the element at their own centre.
const HEADERS_UNDER = `const [scroller, table] = [...arguments].map((id) => document.getElementById(id));
  const head = table.tHead.rows[0];
  const rows = [...table.tBodies[0].rows];
  const centre = (e) => { const b = e.getBoundingClientRect(); return b.top + b.height / 2; };
  const under = () => rows.find((r) => { const b = r.getBoundingClientRect(); return b.top <= centre(head.cells[0]) && b.bottom > centre(head.cells[0]); });
  // From the bottom, back row by row, while the header is still stuck to the top.
  scroller.scrollTop = scroller.scrollHeight;
  while (under() && under().style.opacity !== '0.5' && scroller.scrollTop > 0) scroller.scrollTop -= under().offsetHeight;
  const row = under();
  if (!row || row.style.opacity !== '0.5' || row === rows[0]) return ['no final row under the header'];
  // Headers that a table too wide for its area keeps out of sight to the right are left out.
  const inSight = scroller.getBoundingClientRect().left + scroller.clientWidth;
  return [...head.cells].filter((th) => {
    const b = th.getBoundingClientRect();
    return b.x + b.width / 2 < inSight && document.elementFromPoint(b.x + b.width / 2, b.y + b.height / 2) !== th;
  }).map((th) => {
    const b = th.getBoundingClientRect();
    return th.textContent + ' under ' + document.elementFromPoint(b.x + b.width / 2, b.y + b.height / 2).textContent;
  })`;

// The row buttons and their header that are not wholly in sight in their section, with the
// table scrolled sideways to its left end and to its right end.
const ACTIONS_OUT_OF_SIGHT = `const section = document.getElementById(arguments[0]);
  const out = [];
  for (const left of [0, section.scrollWidth]) {
    section.scrollLeft = left;
    const view = section.getBoundingClientRect();
    const right = view.left + section.clientWidth;
    for (const e of section.querySelectorAll('th.act, td.act button')) {
      const b = e.getBoundingClientRect();
      const cell = e.closest('th, td').getBoundingClientRect();
      if (b.left < view.left - 0.5 || b.right > right + 0.5 || b.left < cell.left - 0.5 || b.right > cell.right + 0.5) {
        out.push(section.scrollLeft + ': ' + e.textContent + ' ' + Math.round(b.left) + '-' + Math.round(b.right)
          + ' of ' + Math.round(view.left) + '-' + Math.round(right));
      }
    }
  }
  section.scrollLeft = 0;
  return out.slice(0, 4);`;

test('the widest figures, statuses and times are whole at every window size; headers stay above final rows', async () => {
  assert.equal(await ask('push_wide'), 'pushed');
  await until('the wide picture', () => sync(`return Number(document.getElementById('ord-count').textContent) >= 44
    && document.querySelectorAll('#positions-body tr').length >= 12 && document.querySelectorAll('#locate-body tr').length >= 13`), 15000);
  // The oldest orders, at the bottom, hold the loss; the table shows the rows in view.
  await sync("document.getElementById('orders-section').scrollTop = 1e6");
  await framesLater();
  assert.ok(await sync(`return [...document.querySelectorAll('#orders-body td')].some((c) => c.textContent === '-3712000.00')`));
  await sync("document.getElementById('orders-section').scrollTop = 0");
  await framesLater();
  try {
    for (const [width, height, pane] of [[900, 500, false], [900, 500, true], [1000, 620, false], [1000, 620, true],
      [1400, 900, false], [1400, 900, true]]) {
      await resize(width, height);
      await sync("if (locatePaneOpen !== arguments[0]) toggleLocatePane(); document.activeElement.blur();", [pane]);
      const name = `real-wide-${width}x${height}${pane ? '-locate' : ''}`;
      const cut = await sync(CUT_CELLS);
      // Only the tables beside the locate pane may be too wide for their area and scroll sideways.
      const sideways = await sync(`return ['positions-section', 'orders-section', 'locate-pane']
        .map((id) => document.getElementById(id)).filter((e) => e.scrollWidth > e.clientWidth)
        .map((e) => e.id + ' ' + e.scrollWidth + '>' + e.clientWidth)`);
      await screenshot(name + '.png', width, height);
      assert.deepEqual(cut, [], name);
      assert.deepEqual(sideways.filter((s) => !pane || s.startsWith('locate')), [], name + ' ' + sideways);
      // A table that scrolls sideways keeps its row buttons in sight.
      for (const section of ['positions-section', 'orders-section']) {
        assert.deepEqual(await sync(ACTIONS_OUT_OF_SIGHT, [section]), [], name + ' ' + section);
      }
      assert.deepEqual(await sync(HEADERS_UNDER, ['orders-section', 'orders-table']), [], name + ' orders');
      // Scrolled, the rows then in view are whole too.
      await framesLater();
      assert.deepEqual(await sync(CUT_CELLS), [], name + ' scrolled');
      // The pane is tall enough to show its whole history at 1400x900.
      if (pane && height < 900) assert.deepEqual(await sync(HEADERS_UNDER, ['locate-pane', 'locate-table']), [], name + ' locate');
      await screenshot(name + '-scrolled.png', width, height);
    }
  } finally {
    await sync("if (locatePaneOpen) toggleLocatePane(); document.getElementById('orders-section').scrollTop = 0;");
    await resize(W, H);
  }
});

test('when the connection ends with the caret in the symbol field, the reconnect key is not typed into it', async () => {
  await sync(`const s = document.getElementById('ob-symbol');
    s.value = 'AAPL'; s.focus(); s.setSelectionRange(4, 4);`);
  assert.equal(await sync("return document.activeElement.id"), 'ob-symbol');
  // Heard right after the page's own handler, before the next rendering moves any focus.
  await sync(`window.quillmex.listen('connection-status', (e) => {
    if (e.payload && e.payload.connected === false) window.focusAtDrop = document.activeElement.id;
  }); handleDisconnect();`);
  await until('the bar to hide', () => sync(`return !connected
    && document.getElementById('order-bar').classList.contains('hidden')`), 30000);
  assert.notEqual(await sync('return window.focusAtDrop'), 'ob-symbol');
  await keys('c');
  await until('the key to reach the page', () => sync("return document.getElementById('status-text').textContent !== 'Disconnected'"), 10000)
    .catch(() => {});
  const seen = await sync(`return { symbol: document.getElementById('ob-symbol').value,
    focus: document.activeElement.id, status: document.getElementById('status-text').textContent }`);
  assert.equal(seen.symbol, 'AAPL', JSON.stringify(seen));
  assert.notEqual(seen.focus, 'ob-symbol', JSON.stringify(seen));
  assert.match(seen.status, /^Connecting|^dxTrade|^Error/, JSON.stringify(seen));
  // The reconnect runs its course before the run ends.
  await until('the reconnect to end', () => sync('return !connectInFlight'), 60000);
});

test('a normal run leaves its home, cache, data and settings folders as they were', async () => {
  const processes = descendants(wd.driver.pid);
  assert.ok(processes.length > 0, 'the program runs under the driver');
  await wd.end();
  wd = undefined;
  await until('the program and its web processes to end', async () => processes.every((p) => !running(p)), 30000);
  assert.deepEqual(tree(home), homeBefore);
});
