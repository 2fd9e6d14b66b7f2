'use strict';
// Key normal form, limit prices, the key router, hotkey orders and the splash.

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, close } = require('./harness');
const fx = require('./fixtures');

after(close);

// A connected page with AAPL in the symbol field and a quote for it.
async function tradingPage(options = {}, state = {}) {
  const t = await openPage(options);
  await t.connect(fx.appState({
    prices: { AAPL: fx.quote('AAPL', 12.34, 12.5, 12.4) },
    positions: [fx.position('AAPL', 100)],
    ...state,
  }));
  await t.page.fill('#ob-symbol', 'aapl');
  await t.page.locator('#ob-symbol').blur();
  return t;
}

test('key normal form', async () => {
  const t = await openPage();
  try {
    const cases = [
      [{ key: '!', shiftKey: true }, 'Shift+!'],
      [{ key: '1', altKey: true }, 'Alt+1'],
      [{ key: 'c', shiftKey: true }, 'Shift+C'],
      [{ key: 'C', shiftKey: true }, 'Shift+C'],
      [{ key: 'c' }, 'C'],
      [{ key: 'F5', ctrlKey: true, shiftKey: true }, 'Ctrl+Shift+F5'],
      [{ key: 'W', ctrlKey: true, shiftKey: true, altKey: true }, 'Ctrl+Alt+Shift+W'],
      [{ key: 'Enter', metaKey: true }, 'Enter'],
      [{ key: 'é' }, 'é'],
      [{ key: 'Shift', shiftKey: true }, null],
      [{ key: 'Control', ctrlKey: true }, null],
      [{ key: 'Alt' }, null],
      [{ key: 'Meta' }, null],
    ];
    const got = await t.value((cs) => cs.map(([init]) => normalizeKeyEvent(new KeyboardEvent('keydown', init))), cases);
    assert.deepEqual(got, cases.map((c) => c[1]));
  } finally {
    await t.close();
  }
});

test('limit price rounding: cents, and hundredths of a cent below a dollar', async () => {
  const t = await openPage();
  try {
    await t.value(() => {
      currentPrices.A = { bid: 12.34, ask: 12.345, last: 11 };
      currentPrices.B = { bid: 0, ask: null, last: 12.5 };
      currentPrices.C = { bid: 9.995, ask: 1.005, last: null };
      currentPrices.D = { bid: null, ask: 0, last: null };
      currentPrices.P = { bid: 0.0021, ask: 0.0023, last: 0.0022 };
      currentPrices.E = { bid: 0.98, ask: 1.02, last: null };
      currentPrices.F = { bid: 0.12345, ask: 0.99996, last: null };
    });
    const cases = [
      [['A', 'BUY', 0.05], 12.39],
      [['A', 'SELL', null], 12.35],
      [['A', 'SELL', 0], 12.35],
      [['C', 'BUY', undefined], 9.99],
      [['C', 'SELL', undefined], 1],
      [['B', 'BUY', 0.05], 12.55],
      [['B', 'SELL', 0.05], 12.45],
      [['D', 'BUY', 0.05], null],
      [['D', 'SELL', 0.05], null],
      [['NONE', 'BUY', 0.05], null],
      [['A', 'sell', 0.1], 12.25],
      [['P', 'BUY', null], 0.0021],
      [['P', 'BUY', 0.0001], 0.0022],
      [['P', 'SELL', 0.0001], 0.0022],
      [['F', 'BUY', 0], 0.1235],
      [['F', 'BUY', 0.004], 0.1275],
      [['F', 'SELL', 0], 1],
      // A price that ends at or above a dollar goes to cents, one that ends below it to 0.0001.
      [['E', 'BUY', 0.05], 1.03],
      [['E', 'SELL', 0.05], 0.97],
      [['E', 'BUY', 0.0234], 1],
      [['E', 'SELL', 0.0234], 0.9966],
    ];
    const got = await t.value((cs) => cs.map(([args]) => getLimitPrice(...args)), cases);
    assert.deepEqual(got, cases.map((c) => c[1]));
  } finally {
    await t.close();
  }
});

test('hotkey orders: messages and what is sent', async () => {
  const t = await tradingPage({
    answers: {
      get_hotkeys: { value: [
        ...fx.defaultHotkeys(),
        { key: 'Shift+M', action: 'market_sell', quantity: null, price_offset: null },
        { key: 'Shift+Q', action: 'teleport', quantity: 1, price_offset: null },
      ] },
      place_order: [{ value: 'ok' }, { value: 'ok' }, { error: 'Not connected' }],
    },
  });
  try {
    await t.key('Shift+!');
    assert.equal(await t.text('#ob-status'), 'Bought 1 AAPL @ 12.34');
    await t.key('Alt+2');
    assert.equal(await t.text('#ob-status'), 'Sold 2 AAPL @ 12.45');
    await t.page.fill('#ob-qty', '0.5');
    await t.page.locator('#ob-qty').blur();
    await t.key('Shift+M');
    assert.equal(await t.text('#ob-status'), 'Error: Not connected');
    assert.deepEqual((await t.calls('place_order')).map((c) => c.args), [
      { symbol: 'AAPL', side: 'BUY', orderType: 'LIMIT', quantity: 1, price: 12.34, tif: 'DAY' },
      { symbol: 'AAPL', side: 'SELL', orderType: 'LIMIT', quantity: 2, price: 12.45, tif: 'DAY' },
      { symbol: 'AAPL', side: 'SELL', orderType: 'MARKET', quantity: 0.5, price: null, tif: 'DAY' },
    ]);
    await t.page.fill('#ob-qty', '');
    await t.page.locator('#ob-qty').blur();
    await t.key('Shift+M');
    assert.equal(await t.text('#ob-status'), 'No quantity');
    await t.key('Shift+Q');
    assert.equal(await t.text('#ob-status'), 'Unknown action: teleport');

    // Close hotkeys: a long position prices from the ask; without a quote the price is null.
    await t.key('Shift+X');
    assert.equal(await t.text('#ob-status'), 'Closed AAPL');
    await t.value(() => { delete currentPrices.AAPL; });
    await t.answer('close_symbol_position', { hold: true });
    await t.key('Shift+C');
    assert.equal(await t.text('#ob-status'), 'Closing half AAPL...');
    await t.settleHeld('close_symbol_position', { value: 'ok' });
    assert.equal(await t.text('#ob-status'), 'Closed half AAPL');
    assert.deepEqual((await t.calls('close_symbol_position')).map((c) => c.args), [
      { symbol: 'AAPL', fraction: 1, price: 12.5 },
      { symbol: 'AAPL', fraction: 0.5, price: null },
    ]);
    await t.key('Shift+!');
    assert.equal(await t.text('#ob-status'), 'No price data');
    assert.equal((await t.calls('place_order')).length, 3);
  } finally {
    await t.close();
  }
});

test('a hotkey on a quote below a dollar sends and reports the price in hundredths of a cent', async () => {
  const t = await tradingPage({ answers: { place_order: { value: 'ok' }, close_symbol_position: { value: 'ok' } } }, {
    prices: { AITX: fx.quote('AITX', 0.0021, 0.0023, 0.0022) }, positions: [fx.position('AITX', 5000)],
  });
  try {
    await t.page.fill('#ob-symbol', 'aitx');
    await t.page.locator('#ob-symbol').blur();
    await t.key('Shift+!');
    assert.equal(await t.text('#ob-status'), 'Bought 1 AITX @ 0.0021');
    await t.answer('close_symbol_position', { hold: true });
    await t.key('Shift+X');
    assert.equal(await t.text('#ob-status'), 'Closing AITX @ 0.0023...');
    assert.deepEqual((await t.calls('place_order')).map((c) => c.args.price), [0.0021]);
    assert.deepEqual((await t.calls('close_symbol_position')).map((c) => c.args.price), [0.0023]);
  } finally {
    await t.close();
  }
});

// The order leaves before the page writes its message: each "...ing" text is written with its
// command already sent.
test('hotkey orders are sent before their message is written', async () => {
  const t = await tradingPage({
    answers: {
      get_hotkeys: { value: [...fx.defaultHotkeys(), { key: 'Shift+M', action: 'market_sell', quantity: 1, price_offset: null }] },
      place_order: { hold: true },
      close_symbol_position: { hold: true },
    },
  });
  try {
    await t.value(() => {
      const element = document.getElementById('ob-status');
      const own = Object.getOwnPropertyDescriptor(Node.prototype, 'textContent');
      window.__sentAtMessage = [];
      Object.defineProperty(element, 'textContent', {
        get() { return own.get.call(this); },
        set(text) {
          if (text.endsWith('...')) window.__sentAtMessage.push([text, window.__stub.calls.length]);
          own.set.call(this, text);
        },
      });
    });
    const before = (await t.calls()).length;
    for (const key of ['Shift+!', 'Shift+M', 'Shift+X']) await t.key(key);
    assert.deepEqual(await t.value(() => window.__sentAtMessage), [
      ['Buying 1 AAPL @ 12.34...', before + 1],
      ['Selling 1 AAPL...', before + 2],
      ['Closing AAPL @ 12.5...', before + 3],
    ]);
  } finally {
    await t.close();
  }
});

test('a held hotkey sends one order; separate presses each send; a held size key still acts', async () => {
  const t = await tradingPage({
    answers: { get_hotkeys: { value: [...fx.defaultHotkeys(), { key: 'Shift+H', action: 'fill_half_bp' }] } },
  });
  try {
    await t.keydown({ key: '!', shiftKey: true });
    for (let i = 0; i < 5; i++) await t.keydown({ key: '!', shiftKey: true, repeat: true });
    assert.equal((await t.calls('place_order')).length, 1);
    await t.keydown({ key: '!', shiftKey: true });
    assert.equal((await t.calls('place_order')).length, 2);
    for (let i = 0; i < 3; i++) await t.keydown({ key: 'X', shiftKey: true, repeat: i > 0 });
    assert.equal((await t.calls('close_symbol_position')).length, 1);
    await t.value(() => { document.getElementById('ob-qty').value = '1'; });
    await t.keydown({ key: 'H', shiftKey: true, repeat: true });
    assert.match(await t.text('#ob-status'), /^50% BP = \d+ shares @ \$12\.50$/);
  } finally {
    await t.close();
  }
});

test('symbol and connection checks come first', async () => {
  const t = await openPage();
  try {
    await t.key('Shift+!');
    assert.equal(await t.text('#ob-status'), 'Enter symbol first');
    await t.value(() => { document.getElementById('ob-symbol').value = 'AAPL'; });
    await t.key('Shift+!');
    assert.equal(await t.text('#ob-status'), 'Not connected');
  } finally {
    await t.close();
  }
});

test('routing: fields stop hotkeys, Escape and Ctrl+W work anywhere, bindings beat app keys', async () => {
  const t = await tradingPage({
    answers: { get_hotkeys: { value: [{ key: 'T', action: 'limit_buy', quantity: 3, price_offset: null }] } },
  });
  try {
    await t.page.focus('#ob-symbol');
    await t.key('Shift+!');
    await t.key('r');
    assert.equal((await t.calls('refresh')).length, 0);
    assert.equal(await t.value(() => document.getElementById('ob-symbol').value), 'aapl!r', 'the keys were typed');
    await t.page.fill('#ob-symbol', 'AAPL');
    await t.key('Control+w');
    assert.equal((await t.calls('close_window')).length, 1);
    await t.key('Control+Shift+W');
    assert.equal((await t.calls('close_window')).length, 1);
    await t.key('Escape');
    assert.equal(await t.value('configModalOpen'), true);
    await t.key('t');
    assert.equal(await t.value(() => document.documentElement.getAttribute('data-theme')), null, 'no theme key in the dialog');
    await t.key('Escape');
    assert.equal(await t.value('configModalOpen'), false);

    await t.page.locator('#cfg-url').blur();
    await t.key('t');
    assert.equal(await t.value(() => document.documentElement.getAttribute('data-theme')), null);
    assert.deepEqual((await t.calls('place_order')).map((c) => c.args.quantity), [3]);

  } finally {
    await t.close();
  }
});

test('b and s set the side, fill the marketable price and focus the symbol field', async () => {
  const t = await tradingPage({}, { prices: { AAPL: fx.quote('AAPL', 12.3, 0, 12.5), SUB: fx.quote('SUB', 0.0021, 0.0023, 0.0022) } });
  try {
    await t.key('b');
    assert.deepEqual(await t.value(() => [getOrderSide(), document.getElementById('ob-price').value, document.activeElement.id]),
      ['BUY', '12.50', 'ob-symbol']);
    await t.page.locator('#ob-symbol').blur();
    await t.key('s');
    assert.deepEqual(await t.value(() => [getOrderSide(), document.getElementById('ob-price').value]), ['SELL', '12.30']);
    await t.page.fill('#ob-price', '7.5');
    await t.page.fill('#ob-symbol', '');
    await t.page.locator('#ob-symbol').blur();
    await t.key('b');
    assert.deepEqual(await t.value(() => [getOrderSide(), document.getElementById('ob-price').value]), ['BUY', '7.5']);
    // Below a dollar the fill keeps its hundredths of a cent.
    await t.page.fill('#ob-symbol', 'sub');
    await t.page.locator('#ob-symbol').blur();
    await t.key('b');
    assert.equal(await t.value(() => document.getElementById('ob-price').value), '0.0023');
    await t.page.locator('#ob-symbol').blur();
    await t.key('s');
    assert.equal(await t.value(() => document.getElementById('ob-price').value), '0.0021');
  } finally {
    await t.close();
  }
});

test('splash: keys rest for 50 ms, the first key only closes it, the timer closes it after 4 s', async () => {
  const t = await openPage({ keepSplash: true });
  try {
    await t.value(() => { document.getElementById('ob-symbol').value = 'AAPL'; });
    const rows = await t.value(() => ({
      app: [...document.querySelectorAll('#splash-app-keys .splash-row')].map((r) => r.textContent),
      trade: [...document.querySelectorAll('#splash-trade-keys .splash-row')].map((r) =>
        r.querySelector('.splash-key').textContent + '=' + r.querySelector('.splash-action').textContent),
    }));
    assert.equal(rows.app[0], 'EscConfig');
    assert.equal(rows.app.length, 9);
    assert.deepEqual(rows.trade, ['Shift+!=Limit Buy (1)', 'Shift+@=Limit Buy (2)', 'Alt+1=Limit Sell (1)',
      'Alt+2=Limit Sell (2)', 'Shift+C=Close Half', 'Shift+X=Close Position']);

    await t.key('Escape');
    assert.equal(await t.value('splashOpen'), true, 'a key in the first 50 ms is ignored');
    await t.page.clock.runFor(60);
    await t.key('Escape');
    assert.deepEqual(await t.value(() => [splashOpen, configModalOpen, document.getElementById('hotkey-splash').className]),
      [false, false, 'modal-overlay fade-out']);
    await t.page.clock.runFor(300);
    assert.equal(await t.value(() => document.getElementById('hotkey-splash').style.display), 'none');
    await t.key('Shift+!');
    assert.equal(await t.text('#ob-status'), 'Not connected', 'the next key is routed');

    await t.key('?');
    assert.equal(await t.value('splashOpen'), true);
    await t.page.clock.runFor(4000);
    assert.equal(await t.value('splashOpen'), false);
    await t.key('Escape');
    assert.equal(await t.value('configModalOpen'), true, 'after the timer the very next key is routed');
  } finally {
    await t.close();
  }
});

test('hotkeys reload on hotkeys-updated; duplicates keep the first place; a failed reload keeps them', async () => {
  const t = await openPage({ answers: { get_hotkeys: [
    { value: fx.defaultHotkeys() },
    { value: [{ key: 'A', action: 'market_buy', quantity: 1 }, { key: 'B', action: 'market_sell', quantity: 1 },
      { key: 'A', action: 'limit_buy', quantity: 5 }] },
    { error: 'nope' },
  ] } });
  try {
    await t.emit('hotkeys-updated', null);
    assert.deepEqual(await t.value(() => [...hotkeyMap.values()].map((b) => b.key + ':' + b.action)), ['A:limit_buy', 'B:market_sell']);
    await t.emit('hotkeys-updated', null);
    assert.equal(await t.value('hotkeyMap.size'), 2);
    await t.value(() => { hotkeyMap.clear(); showSplash(); });
    assert.deepEqual(await t.value(() => [...document.querySelectorAll('#splash-trade-keys .splash-row')].map((r) => r.textContent)),
      ['No hotkeys configured']);
  } finally {
    await t.close();
  }
});
