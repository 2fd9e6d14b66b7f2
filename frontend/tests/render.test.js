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

// A book of 1,000 orders (and one more arriving), newest first: row k shows order 1000 - k.
// Order 3, near the bottom, holds the book's widest quantity.
const bookTime = (i) => new Date(Date.UTC(2024, 0, 2, 14, 0, 0) + i * 1000).toISOString();
function book(changed, extra) {
  const orders = [];
  for (let i = 0; i < 1000; i++) {
    orders.push(fx.fill(String(i), 'S' + (i % 50), i % 2 ? 'SELL' : 'BUY', i % 2 ? 'CLOSING' : 'OPENING',
      i === 3 ? 25000000 : 10, 100 + (i % 7), bookTime(i), { status: i === changed ? 'CANCELED' : i % 3 ? 'FILLED' : 'WORKING' }));
  }
  if (extra) orders.push(fx.fill('new', 'S3', 'SELL', 'CLOSING', 5, 101, bookTime(1500), { status: 'WORKING' }));
  return fx.appState({ orders });
}

// Scrolls the orders section and waits for the scroll event the page follows (the clock is
// paused: no animation frames).
const scrollOrders = (top) => t.value((y) => new Promise((resolve) => {
  const section = document.getElementById('orders-section');
  const before = section.scrollTop;
  section.scrollTop = y;
  if (section.scrollTop === before) return resolve(before);
  section.addEventListener('scroll', () => resolve(section.scrollTop), { once: true });
}), top);

// What the table shows: its body, its column widths, the order under the section's centre
// (its time cell and the one that order should show), and the order rows striped otherwise
// than their place in the whole book says.
const ordersSeen = (arrived = true) => t.value((withNew) => {
  const section = document.getElementById('orders-section');
  const body = document.getElementById('orders-body');
  const view = section.getBoundingClientRect();
  const cell = document.elementFromPoint(view.left + 40, view.top + view.height / 2).closest('td');
  const row = cell && cell.parentElement;
  const top = body.getBoundingClientRect().top;
  const orderRows = [...body.rows].filter((r) => !r.classList.contains('rows-beyond-view'));
  // The first row of the body also holds half the header's bottom border.
  const height = orderRows[1].getBoundingClientRect().height;
  const place = (r) => Math.floor((r.getBoundingClientRect().top - top) / height);
  const k = place(row);
  const plain = getComputedStyle(body).backgroundColor;
  const stripes = orderRows.filter((r) => (getComputedStyle(r).backgroundColor !== plain) !== (place(r) % 2 === 1)).map(place);
  return {
    html: body.innerHTML,
    widths: [...document.querySelectorAll('#orders-table th')].map((th) => th.getBoundingClientRect().width),
    centre: [row.cells[8].textContent, localTimeOf(withNew && k === 0 ? '2024-01-02T14:25:00.000Z'
      : new Date(Date.UTC(2024, 0, 2, 14, 0, 0) + (withNew ? 1000 - k : 999 - k) * 1000).toISOString())],
    bookHeight: Math.round(body.getBoundingClientRect().height / height),
    stripes,
  };
}, arrived);

test('with 1,000 orders, one order changing or arriving leaves the rows a full rebuild gives, at the top and scrolled', async () => {
  // A working order in the middle is cancelled, then one at the top, then a new one arrives.
  const steps = [book(-1), book(501), book(999), book(999, true)];
  const seen = [];
  // The top, two neighbouring rows in the middle (the window starts at an odd row and at an
  // even one) and the bottom.
  for (const offset of [0, 20000, 20036, 40000]) {
    await t.value(() => {
      sessionOrders.clear();
      document.getElementById('orders-body').replaceChildren();
    });
    await t.emit('state-update', { state: steps[0] });
    const y = await scrollOrders(offset);
    const scrolled = (await ordersSeen(false)).centre;
    assert.equal(scrolled[0], scrolled[1], 'the view followed to ' + y);
    for (const state of steps.slice(1)) await t.emit('state-update', { state });
    const kept = await ordersSeen();

    await t.value(() => {
      sessionOrders.clear();
      document.getElementById('orders-body').replaceChildren();
    });
    await t.emit('state-update', { state: steps[steps.length - 1] });
    assert.equal(await scrollOrders(y), y);
    const rebuilt = await ordersSeen();
    assert.deepEqual(kept, rebuilt, 'scrolled to ' + y);
    assert.equal(kept.centre[0], kept.centre[1], 'the order in view at ' + y);
    assert.equal(kept.bookHeight, 1001);
    assert.deepEqual(kept.stripes, []);
    seen.push(kept);
  }
  // The columns are as wide as the whole book needs wherever it is scrolled, and the widest
  // quantity, at the bottom, is whole.
  for (const other of seen.slice(1)) assert.deepEqual(other.widths, seen[0].widths);
  assert.ok(await t.value(() => [...document.querySelectorAll('#orders-body td')]
    .some((c) => c.textContent === '25000000.0' && c.scrollWidth <= c.clientWidth)));
});

test('with 1,000 orders, a focused Cancel button stays in the table and focused while the view scrolls away', async () => {
  await t.value(() => {
    sessionOrders.clear();
    document.getElementById('orders-body').replaceChildren();
  });
  await t.emit('state-update', { state: book(-1) });
  await scrollOrders(0);
  await t.value(() => { window.__focused = document.querySelector('#orders-body .btn-cancel'); window.__focused.focus(); });
  await scrollOrders(40000);
  await t.emit('state-update', { state: book(501) });
  assert.deepEqual(await t.value(() => [window.__focused.isConnected, document.activeElement === window.__focused]), [true, true]);
  await t.value(() => window.__focused.blur());
});
