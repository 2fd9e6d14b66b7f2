'use strict';
// Connect and disconnect, the two state events, the account picture and the drag bar.

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, close } = require('./harness');
const fx = require('./fixtures');

after(close);

const toolbar = (t) => t.value(() => ({
  button: document.getElementById('connect-btn').textContent,
  buttonClass: document.getElementById('connect-btn').className,
  disabled: document.getElementById('connect-btn').disabled,
  dot: document.getElementById('status-dot').className,
  status: document.getElementById('status-text').textContent,
  orderBarHidden: document.getElementById('order-bar').classList.contains('hidden'),
  selectShown: document.getElementById('account-select').style.display !== 'none',
}));

test('connect: label while connecting, then the events drive the toolbar and destinations show Locate', async () => {
  const t = await openPage({
    answers: {
      connect: { hold: true },
      get_config: { value: fx.config({ broker_type: 'ibkr' }) },
      get_short_locate_destinations: { value: ['ABC_SHORT_LOCATE'] },
    },
  });
  try {
    await t.page.click('#connect-btn');
    assert.deepEqual(await toolbar(t), {
      button: 'Connect', buttonClass: '', disabled: true, dot: 'disconnected', status: 'Connecting to IBKR\u2026',
      orderBarHidden: true, selectShown: false,
    });
    await t.connect(fx.appState());
    assert.deepEqual(await toolbar(t), {
      button: 'Disconnect', buttonClass: 'connected', disabled: false, dot: 'connected', status: 'IBKR',
      orderBarHidden: false, selectShown: true,
    });
    assert.equal((await t.calls('get_short_locate_destinations')).length, 0);
    await t.settleHeld('connect', { value: null });
    assert.equal((await t.calls('get_short_locate_destinations')).length, 1);
    assert.equal(await t.value(() => document.getElementById('locate-toggle').style.display), '');
    assert.deepEqual(await t.value(() => [...document.getElementById('loc-dest').options].map((o) => [o.value, o.text])),
      [['ABC_SHORT_LOCATE', 'ABC']]);
  } finally {
    await t.close();
  }
});

test('a failed connect shows the back-end text and leaves the button usable', async () => {
  const t = await openPage({ answers: { connect: { error: 'No config loaded. Press Escape to configure.' } } });
  try {
    await t.key('c');
    const bar = await toolbar(t);
    assert.equal(bar.status, 'Error: No config loaded. Press Escape to configure.');
    assert.equal(bar.disabled, false);
    assert.equal(bar.button, 'Connect');
  } finally {
    await t.close();
  }
});

test('connect is ignored while one is in flight (key and button alike)', async () => {
  const t = await openPage({ answers: { connect: { hold: true } } });
  try {
    await t.key('c');
    await t.key('c');
    await t.value(() => handleConnect());
    assert.equal((await t.calls('connect')).length, 1);
    await t.settleHeld('connect', { error: 'Connection failed: HTTP error: refused' });
    assert.equal(await t.text('#status-text'), 'Error: Connection failed: HTTP error: refused');
    await t.key('c');
    assert.equal((await t.calls('connect')).length, 2, 'a new press after the answer connects again');
  } finally {
    await t.close();
  }
});

test('state-update renders metrics, positions and accounts', async () => {
  const t = await openPage();
  try {
    await t.connect(fx.appState({
      metrics: fx.metrics({ dayClosedPl: null, openPl: -3.456, equity: null }),
      positions: [
        fx.position('AAPL', 100),
        fx.position('MSFT', 0),
        fx.position(null, -5, { positionKey: { positionCode: 'PC-9' } }),
        fx.position(null, 2, { positionKey: null }),
        fx.position('AITX', 5000, { cost: 11, costBasis: 0.0022 }),
      ],
      current_account: fx.account({ id: 'ACC-1', accountCode: 'ACC-1', paperMoney: false, tradeAssetTypes: ['STOCK', 'ETF'] }),
      accounts: [fx.account({ id: 'ACC-1', accountCode: 'ACC-1' }), fx.account({ id: 7, accountCode: '', paperMoney: null })],
    }));
    const picture = await t.value(() => ({
      metrics: ['m-equity', 'm-bp', 'm-openpl', 'm-dayrpl', 'm-margin'].map((id) => {
        const e = document.getElementById(id);
        return [e.textContent, e.className];
      }),
      count: document.getElementById('pos-count').textContent,
      emptyShown: document.getElementById('positions-empty').style.display !== 'none',
      rows: [...document.querySelectorAll('#positions-body tr')].map((r) => [...r.cells].map((c) => c.textContent + (c.className ? '|' + c.className : ''))),
      buttons: [...document.querySelectorAll('#positions-body .btn-close')].length,
      desc: document.getElementById('account-desc').textContent,
      options: [...document.getElementById('account-select').options].map((o) => [o.value, o.text]),
      selected: document.getElementById('account-select').value,
    }));
    assert.deepEqual(picture.metrics, [
      ['--', 'metric-value'], ['200000.00', 'metric-value'], ['-3.46', 'metric-value negative'],
      ['0.00', 'metric-value positive'], ['2500.00', 'metric-value'],
    ]);
    assert.equal(picture.count, '5');
    assert.equal(picture.emptyShown, false);
    assert.deepEqual(picture.rows, [
      ['AAPL', '100.0|num positive', '10000.00|num', '100.00|num', 'Close|act'],
      ['MSFT', '0.0|num positive', '0.00|num', '100.00|num', '|act'],
      ['PC-9', '-5.0|num negative', '-500.00|num', '100.00|num', 'Close|act'],
      ['?', '2.0|num positive', '200.00|num', '100.00|num', 'Close|act'],
      ['AITX', '5000.0|num positive', '11.00|num', '0.0022|num', 'Close|act'],
    ]);
    assert.equal(picture.buttons, 4);
    assert.equal(picture.desc, 'ACC-1 \u00b7 Live \u00b7 STOCK/ETF \u00b7 USD');
    assert.deepEqual(picture.options, [['ACC-1', 'ACC-1 \u00b7 ACC-1 \u00b7 Paper'], ['7', '7 \u00b7 Live']]);
    assert.equal(picture.selected, 'ACC-1');

    // The options are kept while the id list stays the same; an empty list and no account change nothing.
    await t.value(() => { document.getElementById('account-select').options[0].dataset.mark = 'kept'; });
    await t.emit('state-update', { state: fx.appState({ accounts: [], current_account: null,
      metrics: null, positions: [] }) });
    const after = await t.value(() => ({
      mark: document.getElementById('account-select').options[0].dataset.mark,
      desc: document.getElementById('account-desc').textContent,
      equity: document.getElementById('m-equity').textContent,
      empty: document.getElementById('positions-empty').style.display,
    }));
    assert.deepEqual(after, { mark: 'kept', desc: 'ACC-1 \u00b7 Live \u00b7 STOCK/ETF \u00b7 USD', equity: '--', empty: '' });
  } finally {
    await t.close();
  }
});

test('disconnect clears the view and the price, metric and position caches', async () => {
  const t = await openPage({ answers: { get_short_locate_destinations: { value: ['X_SHORT_LOCATE'] } } });
  try {
    await t.connect(fx.busyState());
    await t.emit('short-locate-destinations', ['X_SHORT_LOCATE']);
    await t.emit('short-locate-update', fx.locate('L1', 'GME', 'QUOTED', { expiresAt: '2024-01-02T14:32:00Z' }));
    await t.page.fill('#ob-symbol', 'AAPL');
    await t.page.locator('#ob-symbol').blur();
    assert.ok(await t.value(() => currentPrices.AAPL !== undefined && currentMetrics !== null));

    await t.emit('connection-status', { connected: false, account: null, status: 'Disconnected' });
    const view = await t.value(() => ({
      bar: document.getElementById('order-bar').classList.contains('hidden'),
      options: document.getElementById('account-select').options.length,
      ids: document.getElementById('account-select').dataset.ids,
      metrics: [...document.querySelectorAll('.metric-value')].map((e) => e.textContent + '|' + e.className),
      rows: document.querySelectorAll('#positions-body tr, #orders-body tr').length,
      counts: [document.getElementById('pos-count').textContent, document.getElementById('ord-count').textContent],
      pane: document.getElementById('locate-pane').style.display,
      toggle: document.getElementById('locate-toggle').style.display,
      quote: document.getElementById('locate-quote').style.display,
      locateRows: document.querySelectorAll('#locate-body tr').length,
      timer: locateCountdownTimer,
      caches: [Object.keys(currentPrices).length, currentMetrics, Object.keys(cachedPositions).length],
      symbol: document.getElementById('ob-symbol').value,
      history: sessionOrders.size,
    }));
    assert.deepEqual(view, {
      bar: true, options: 0, ids: '', metrics: ['--|metric-value', '--|metric-value', '--|metric-value', '--|metric-value', '--|metric-value'],
      rows: 0, counts: ['0', '0'], pane: 'none', toggle: 'none', quote: 'none', locateRows: 0, timer: null,
      caches: [0, null, 0], symbol: 'AAPL', history: 5,
    });

    // Back on a new session without quotes yet: the old session's prices must not be used.
    await t.connect(fx.appState({ metrics: null, prices: {} }));
    await t.key('Shift+!');
    assert.equal(await t.text('#ob-status'), 'No price data');
    await t.value(() => fillQtyFromBP(1.0));
    assert.equal(await t.text('#ob-status'), 'No buying power data');
    assert.equal((await t.calls('place_order')).length, 0);
  } finally {
    await t.close();
  }
});

test('a picture arriving after the disconnected event does not price or size the next session', async () => {
  const t = await openPage();
  try {
    await t.connect(fx.busyState());
    await t.page.fill('#ob-symbol', 'AAPL');
    await t.page.locator('#ob-symbol').blur();
    await t.emit('connection-status', { connected: false, account: null, status: 'Disconnected' });
    // A refresh that was still running when the disconnect ended emits the old session's picture.
    await t.emit('state-update', { state: fx.busyState() });
    assert.deepEqual(await t.value(() => [Object.keys(currentPrices).length, currentMetrics,
      Object.keys(cachedPositions).length]), [0, null, 0]);

    await t.connect(fx.appState({ metrics: null, prices: {} }));
    await t.key('Shift+!');
    assert.equal(await t.text('#ob-status'), 'No price data');
    assert.equal((await t.calls('place_order')).length, 0);
  } finally {
    await t.close();
  }
});

test('metrics come from every state update, even one without them', async () => {
  const t = await openPage();
  try {
    await t.connect(fx.appState({ prices: { AAPL: fx.quote('AAPL', 49, 50, 50) } }));
    await t.page.fill('#ob-symbol', 'AAPL');
    await t.page.locator('#ob-symbol').blur();
    await t.value(() => fillQtyFromBP(1.0));
    assert.equal(await t.text('#ob-status'), '100% BP = 4000 shares @ $50.00');
    await t.emit('state-update', { state: fx.appState({ metrics: null }) });
    await t.value(() => fillQtyFromBP(1.0));
    assert.equal(await t.text('#ob-status'), 'No buying power data');
  } finally {
    await t.close();
  }
});

test('footer time: at most once a second, one second after the first update of a burst', async () => {
  const t = await openPage();
  try {
    await t.connect(fx.appState());
    await t.emit('state-update', { state: fx.appState() });
    assert.equal(await t.text('#last-update'), '--');
    await t.page.clock.runFor(1000);
    assert.equal(await t.text('#last-update'), 'Updated: 2:30:05 PM');
    assert.equal(await t.value('updatePending'), false);
  } finally {
    await t.close();
  }
});

test('account change empties the session history and reports a failed switch', async () => {
  const t = await openPage({ answers: { switch_account: { error: 'Blocked: live account' } } });
  try {
    await t.connect(fx.busyState());
    assert.equal(await t.value('sessionOrders.size'), 5);
    await t.page.selectOption('#account-select', 'ACC-2');
    assert.deepEqual((await t.calls('switch_account')).map((c) => c.args), [{ accountId: 'ACC-2' }]);
    assert.equal(await t.value('sessionOrders.size'), 0);
    assert.equal(await t.text('#status-text'), 'Switch failed: Blocked: live account');
  } finally {
    await t.close();
  }
});

test('a page reloaded while connected renders the picture from get_state', async () => {
  const state = fx.busyState();
  const t = await openPage({ answers: { get_state: { value: { connected: true, account: 'ACC-1', state } } } });
  try {
    const bar = await toolbar(t);
    assert.equal(bar.status, 'dxTrade');
    assert.equal(bar.button, 'Disconnect');
    assert.equal(await t.text('#pos-count'), '3');
    assert.equal(await t.text('#ord-count'), '5');
    assert.equal(await t.value('Object.keys(currentPrices).length'), 0);
    assert.equal(await t.value(() => document.getElementById('locate-toggle').style.display), 'none');
  } finally {
    await t.close();
  }
});

test('refresh and disconnect texts', async () => {
  const t = await openPage({ answers: { refresh: [{ value: null }, { error: 'Not connected' }], disconnect: { error: 'boom' } } });
  try {
    await t.connect(fx.appState());
    await t.key('r');
    assert.equal(await t.text('#status-text'), 'Refreshed');
    await t.key('r');
    assert.equal(await t.text('#status-text'), 'Refresh error: Not connected');
    await t.key('d');
    assert.equal(await t.text('#status-text'), 'Error: boom');
    assert.equal(await t.value(() => document.getElementById('connect-btn').disabled), false);
  } finally {
    await t.close();
  }
});

test('the drag bar moves the split and stops at 15 % / 85 %', async () => {
  const t = await openPage();
  try {
    await t.connect(fx.appState());
    const box = await t.page.locator('#resize-handle').boundingBox();
    const y = box.y + box.height / 2;
    await t.page.mouse.move(box.x + 50, y);
    await t.page.mouse.down();
    assert.equal(await t.value(() => document.getElementById('resize-handle').classList.contains('dragging')), true);
    await t.page.mouse.move(box.x + 50, y + 40);
    const moved = await t.value(() => [Number(positionsSection.style.flexGrow), Number(ordersSection.style.flexGrow)]);
    assert.ok(moved[0] > 0.5 && moved[1] < 0.5, 'positions grew: ' + moved);
    await t.page.mouse.move(box.x + 50, y + 2000);
    assert.deepEqual(await t.value(() => [positionsSection.style.flexGrow, ordersSection.style.flexGrow]), ['0.85', '0.15']);
    await t.page.mouse.move(box.x + 50, y - 2000);
    assert.deepEqual(await t.value(() => [positionsSection.style.flexGrow, ordersSection.style.flexGrow]), ['0.15', '0.85']);
    await t.page.mouse.up();
    assert.equal(await t.value(() => document.getElementById('resize-handle').classList.contains('dragging')), false);
  } finally {
    await t.close();
  }
});
