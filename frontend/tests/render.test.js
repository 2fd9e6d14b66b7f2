'use strict';
// Rendering only what changed: a price tick leaves the tables' nodes alone, and the
// document after any run of updates is the one a fresh full render gives.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, close } = require('./harness');
const fx = require('./fixtures');

let t;
before(async () => {
  t = await openPage();
  await t.connect(fx.appState());
});
after(async () => {
  await t.close();
  await close();
});

const T = (m) => '2024-01-02T14:' + String(m).padStart(2, '0') + ':00Z';

// Tags every table row and text-bearing element, and records every change made below the tables and metrics.
function watch() {
  return t.value(() => {
    window.__rows = [...document.querySelectorAll('#positions-body tr, #orders-body tr')];
    window.__changes = [];
    window.__watch = new MutationObserver((records) => { window.__changes.push(...records.map((r) => r.target.id || r.target.nodeName)); });
    for (const id of ['positions-body', 'orders-body', 'pos-count', 'ord-count', 'metrics-bar', 'account-desc']) {
      const e = document.getElementById(id);
      if (e) window.__watch.observe(e, { subtree: true, childList: true, attributes: true, characterData: true });
    }
  });
}

function watched() {
  return t.value(() => {
    window.__changes.push(...window.__watch.takeRecords().map((r) => r.target.id || r.target.nodeName));
    window.__watch.disconnect();
    const now = [...document.querySelectorAll('#positions-body tr, #orders-body tr')];
    return { same: now.length === window.__rows.length && now.every((r, i) => r === window.__rows[i]), changes: window.__changes };
  });
}

test('a price-only update keeps every row and touches nothing in the tables', async () => {
  await t.value(() => sessionOrders.clear());
  const state = fx.busyState();
  await t.emit('state-update', { state });
  const rowCount = await t.value(() => document.querySelectorAll('#positions-body tr, #orders-body tr').length);
  assert.equal(rowCount, 3 + 5);

  await watch();
  await t.emit('state-update', { state: { ...state, prices: { AAPL: fx.quote('AAPL', 188.3, 188.32, 188.31) } } });
  const seen = await watched();
  assert.equal(seen.same, true, 'rows were rebuilt');
  assert.deepEqual(seen.changes, []);
});

test('after a run of updates the document equals a fresh full render', async () => {
  await t.value(() => sessionOrders.clear());
  const base = fx.busyState();
  const steps = [
    base,
    { ...base, prices: { AAPL: fx.quote('AAPL', 189, 189.02, 189.01) } },
    // NVDA fills, a newer order goes on top, a position is closed and another changes size.
    {
      ...base,
      positions: [fx.position('AAPL', 100), fx.position('TSLA', -50, { cost: -12000, costBasis: 240 })],
      orders: [
        fx.fill('4', 'NVDA', 'BUY', 'OPENING', 10, 480.25, T(20)),
        fx.order({ orderChainId: '6', instrument: 'AMD', side: 'SELL', status: 'WORKING', quantity: 5, limitPrice: 150,
          transactionTime: T(28), effect: 'OPENING' }),
      ],
    },
    { ...base, positions: [fx.position('AAPL', 100), fx.position('AAPL', 100), fx.position('MSFT', 3)], orders: [] },
    {
      ...base,
      positions: [fx.position('MSFT', 3), fx.position('AAPL', 100)],
      orders: [fx.fill('7', 'AAPL', 'SELL', 'CLOSING', 50, 190, T(29))],
    },
  ];
  const amdRow = () => t.value(() => {
    const row = [...document.querySelectorAll('#orders-body tr')].find((r) => r.cells[0].textContent === 'AMD');
    if (!window.__amd) window.__amd = row;
    return row === window.__amd;
  });
  await t.value(() => { window.__amd = null; });
  for (const [i, state] of steps.entries()) {
    await t.emit('state-update', { state });
    if (i === 2) await amdRow();
  }
  // The AMD row did not change after it appeared: it is the same node, and its button acts for its own order.
  assert.equal(await amdRow(), true);
  await t.value(() => window.__amd.querySelector('.btn-cancel').click());
  await t.settle();
  const cancels = await t.calls('cancel_order');
  assert.deepEqual(cancels[cancels.length - 1].args, { orderChainId: '6' });
  const rendered = await t.value(() => document.body.innerHTML);

  // Emptied tables leave nothing to keep: the same picture again is a full build.
  await t.value(() => {
    document.getElementById('positions-body').replaceChildren();
    document.getElementById('orders-body').replaceChildren();
  });
  await t.emit('state-update', { state: steps[steps.length - 1] });
  assert.equal(await t.value(() => document.body.innerHTML), rendered);
});

test('with 1,000 orders, one order changing or arriving leaves the rows a full rebuild gives', async () => {
  await t.value(() => sessionOrders.clear());
  const time = (i) => new Date(Date.UTC(2024, 0, 2, 14, 0, 0) + i * 1000).toISOString();
  const book = (changed, extra) => {
    const orders = [];
    for (let i = 0; i < 1000; i++) {
      orders.push(fx.fill(String(i), 'S' + (i % 50), i % 2 ? 'SELL' : 'BUY', i % 2 ? 'CLOSING' : 'OPENING', 10,
        100 + (i % 7), time(i), { status: i === changed ? 'CANCELED' : i % 3 ? 'FILLED' : 'WORKING' }));
    }
    if (extra) orders.push(fx.fill('new', 'S3', 'SELL', 'CLOSING', 5, 101, time(1500), { status: 'WORKING' }));
    return fx.appState({ orders });
  };
  // A working order in the middle is cancelled, then one at the top, then a new one arrives.
  const steps = [book(-1), book(501), book(999), book(999, true)];
  for (const state of steps) await t.emit('state-update', { state });
  const rendered = await t.value(() => document.getElementById('orders-body').innerHTML);
  assert.equal(await t.value(() => document.querySelectorAll('#orders-body tr').length), 1001);

  await t.value(() => {
    sessionOrders.clear();
    document.getElementById('orders-body').replaceChildren();
  });
  await t.emit('state-update', { state: steps[steps.length - 1] });
  assert.equal(await t.value(() => document.getElementById('orders-body').innerHTML), rendered);
});
