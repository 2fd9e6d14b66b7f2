'use strict';
// The session order history, its order on screen and the first-in first-out P&L.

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

// Starts an empty history, shows `orders`, and answers the rows as symbol, side and P&L (text and class).
async function render(orders) {
  await t.value(() => sessionOrders.clear());
  await t.emit('state-update', { state: fx.appState({ orders }) });
  return t.value(() => [...document.querySelectorAll('#orders-body tr')].map((r) => ({
    symbol: r.cells[0].textContent,
    side: r.cells[1].textContent,
    pnl: r.cells[6].textContent,
    pnlClass: r.cells[6].className,
    status: r.cells[7].textContent,
    time: r.cells[8].textContent,
    cancel: r.cells[9].querySelector('.btn-cancel') !== null,
    opacity: r.style.opacity,
  })));
}

const pnlOf = (rows, side) => rows.filter((r) => r.side === side).map((r) => r.pnl);

test('P&L cases', async () => {
  const T = (m) => '2024-01-02T14:' + String(m).padStart(2, '0') + ':00Z';
  const cases = [
    {
      name: 'long bought at 10, sold at 10.50',
      orders: [fx.fill('1', 'A', 'BUY', 'OPENING', 100, 10, T(1)), fx.fill('2', 'A', 'SELL', 'CLOSING', 100, 10.5, T(2))],
      want: { SELL: ['+50.00'], BUY: ['--'] },
    },
    {
      name: 'short sold at 10.50, covered at 10',
      orders: [fx.fill('1', 'A', 'SELL', 'OPENING', 100, 10.5, T(1)), fx.fill('2', 'A', 'BUY', 'CLOSING', 100, 10, T(2))],
      want: { BUY: ['+50.00'], SELL: ['--'] },
    },
    {
      name: 'two parcels, first in first out',
      orders: [fx.fill('1', 'A', 'BUY', 'OPENING', 60, 10, T(1)), fx.fill('2', 'A', 'BUY', 'OPENING', 40, 11, T(2)),
        fx.fill('3', 'A', 'SELL', 'CLOSING', 80, 12, T(3)), fx.fill('4', 'A', 'SELL', 'CLOSING', 20, 11.5, T(4))],
      want: { SELL: ['+10.00', '+140.00'] },
    },
    {
      name: 'closing more than was opened matches only what was opened',
      orders: [fx.fill('1', 'A', 'BUY', 'OPENING', 100, 10, T(1)), fx.fill('2', 'A', 'SELL', 'CLOSING', 150, 11, T(2))],
      want: { SELL: ['+100.00'] },
    },
    {
      name: 'a closing fill without parcels',
      orders: [fx.fill('2', 'A', 'SELL', 'CLOSING', 100, 11, T(2))],
      want: { SELL: ['--'] },
    },
    {
      name: 'a result of exactly 0',
      orders: [fx.fill('1', 'A', 'BUY', 'OPENING', 10, 10, T(1)), fx.fill('2', 'A', 'SELL', 'CLOSING', 10, 10, T(2))],
      want: { SELL: ['+0.00'] },
    },
    {
      name: 'cancelled after a partial fill counts its fill; a working partial fill counts nothing',
      orders: [fx.fill('1', 'A', 'BUY', 'OPENING', 100, 10, T(1)),
        fx.fill('2', 'A', 'SELL', 'CLOSING', 100, 11, T(2), { status: 'CANCELLED', filledQuantity: 30 }),
        fx.fill('3', 'A', 'SELL', 'CLOSING', 100, 12, T(3), { status: 'WORKING', filledQuantity: 50 }),
        fx.fill('4', 'A', 'SELL', 'CLOSING', 70, 13, T(4))],
      want: { SELL: ['+210.00', '--', '+30.00'] },
    },
    {
      name: 'a parcel left with 0.00005 is dropped',
      orders: [fx.fill('1', 'A', 'BUY', 'OPENING', 10.00005, 10, T(1)), fx.fill('2', 'A', 'BUY', 'OPENING', 5, 20, T(2)),
        fx.fill('3', 'A', 'SELL', 'CLOSING', 10, 10, T(3)), fx.fill('4', 'A', 'SELL', 'CLOSING', 5, 20, T(4))],
      want: { SELL: ['+0.00', '+0.00'] },
    },
    {
      name: 'a loss carries its own minus',
      orders: [fx.fill('1', 'A', 'BUY', 'OPENING', 10, 12, T(1)), fx.fill('2', 'A', 'SELL', 'CLOSING', 10, 11.5, T(2))],
      want: { SELL: ['-5.00'] },
    },
    // A closing fill never meets a parcel opened after it, nor one of its own side.
    {
      name: 'a closing fill does not consume a parcel opened later',
      orders: [fx.fill('1', 'A', 'SELL', 'CLOSING', 100, 11, T(1)), fx.fill('2', 'A', 'BUY', 'OPENING', 100, 10, T(2))],
      want: { SELL: ['--'] },
    },
    {
      name: 'a closing SELL skips opening SELL parcels',
      orders: [fx.fill('1', 'A', 'SELL', 'OPENING', 100, 12, T(1)), fx.fill('2', 'A', 'BUY', 'OPENING', 100, 10, T(2)),
        fx.fill('3', 'A', 'SELL', 'CLOSING', 100, 11, T(3)), fx.fill('4', 'A', 'BUY', 'CLOSING', 100, 11.5, T(4))],
      want: { SELL: ['+100.00', '--'], BUY: ['+50.00', '--'] },
    },
    {
      name: 'symbols keep their own parcels',
      orders: [fx.fill('1', 'A', 'BUY', 'OPENING', 10, 10, T(1)), fx.fill('2', 'B', 'SELL', 'CLOSING', 10, 11, T(2))],
      want: { SELL: ['--'] },
    },
  ];
  for (const c of cases) {
    const rows = await render(c.orders);
    for (const side of Object.keys(c.want)) assert.deepEqual(pnlOf(rows, side), c.want[side], c.name + ' (' + side + ')');
  }
  const rows = await render(cases[0].orders);
  assert.equal(rows[0].pnlClass, 'num positive');
  assert.equal((await render(cases[8].orders))[0].pnlClass, 'num negative');
});

test('newest first by time text; equal times keep first-seen order; no time last; replacing keeps the place', async () => {
  const o = (id, time, over = {}) => fx.order({ orderChainId: id, instrument: 'S' + id, side: 'BUY', status: 'WORKING',
    quantity: 1, transactionTime: time, ...over });
  await t.value(() => sessionOrders.clear());
  await t.emit('state-update', { state: fx.appState({ orders: [o('1', '2024-01-02T10:00:00Z'), o('2', null),
    o('3', '2024-01-02T11:00:00Z'), o('4', '2024-01-02T10:00:00Z'), o('5', 'not a date')] }) });
  // A broker that reports one order per update: the history keeps the rest.
  await t.emit('state-update', { state: fx.appState({ orders: [o('1', '2024-01-02T10:00:00Z', { status: 'FILLED' })] }) });
  const rows = await t.value(() => [...document.querySelectorAll('#orders-body tr')].map((r) => [r.cells[0].textContent,
    r.cells[7].textContent, r.cells[8].textContent, r.style.opacity, r.cells[9].textContent]));
  assert.deepEqual(rows, [
    ['S5', 'WORKING', '--', '', 'Cancel'],
    ['S3', 'WORKING', '11:00:00 AM', '', 'Cancel'],
    ['S1', 'FILLED', '10:00:00 AM', '0.5', ''],
    ['S4', 'WORKING', '10:00:00 AM', '', 'Cancel'],
    ['S2', 'WORKING', '--', '', 'Cancel'],
  ]);
  assert.equal(await t.text('#ord-count'), '5');
});

test('rows: absent members, orders known only by orderId, no status, and the Cancel button', async () => {
  await t.value(() => sessionOrders.clear());
  await t.emit('state-update', { state: fx.appState({ orders: [
    fx.order({ orderId: 'X1', instrument: 'A', side: 'BUY', status: 'FILLED', quantity: 10, filledQuantity: 10,
      averagePrice: 10, transactionTime: '2024-01-02T10:00:00Z', effect: 'OPENING' }),
    fx.order({ orderId: 'X2', instrument: 'A', side: 'SELL', status: 'FILLED', quantity: -10, filledQuantity: -10,
      averagePrice: 11, transactionTime: '2024-01-02T10:01:00Z', effect: 'CLOSING' }),
    fx.fill('C3', 'A', 'SELL', 'CLOSING', 0, 12, '2024-01-02T09:00:00Z', { status: null, filledQuantity: 0, quantity: null,
      side: null, type: null, instrument: null, limitPrice: null, averagePrice: null }),
    fx.order({ instrument: 'NOKEY', status: 'WORKING' }),
    fx.order({ orderChainId: '', orderId: '', instrument: 'EMPTYKEY', status: 'WORKING' }),
    fx.fill('P4', 'AITX', 'BUY', 'OPENING', 5000, 0.0022, '2024-01-02T08:00:00Z', { limitPrice: 0.0023 }),
  ] }) });
  const rows = await t.value(() => [...document.querySelectorAll('#orders-body tr')].map((r) => [...r.cells].map((c) => c.textContent)));
  assert.deepEqual(rows, [
    ['A', 'SELL', 'LIMIT', '10.0', '--', '11.00', '--', 'FILLED', '10:01:00 AM', ''],
    ['A', 'BUY', 'LIMIT', '10.0', '--', '10.00', '--', 'FILLED', '10:00:00 AM', ''],
    ['?', '?', '?', '0.0', '--', '--', '--', '?', '9:00:00 AM', 'Cancel'],
    ['AITX', 'BUY', 'LIMIT', '5000.0', '0.0023', '0.0022', '--', 'FILLED', '8:00:00 AM', ''],
  ]);
  // The orderId-only fills still matched each other: +10 is recorded under X2, just not shown.
  assert.equal(await t.value(() => computeSessionPnl(Array.from(sessionOrders.values())).get('X2')), 10);
  const cls = await t.value(() => document.querySelector('#orders-body tr:nth-child(3) td:nth-child(2)').className);
  assert.equal(cls, 'sell');
});

test('Cancel sends the chain id; a failure shows in the order bar', async () => {
  await t.answer('cancel_order', { error: 'HTTP error: 409' });
  await render([fx.order({ orderChainId: 'CH-7', instrument: 'A', side: 'BUY', status: 'WORKING', quantity: 1 })]);
  await t.page.click('#orders-body .btn-cancel');
  await t.settle();
  assert.deepEqual((await t.calls('cancel_order')).map((c) => c.args), [{ orderChainId: 'CH-7' }]);
  assert.equal(await t.text('#ob-status'), 'Cancel error: HTTP error: 409');
});

test('the history survives the disconnected event but not the page\'s own disconnect', async () => {
  await render([fx.order({ orderChainId: 'K1', instrument: 'A', side: 'BUY', status: 'WORKING', quantity: 1 })]);
  await t.emit('connection-status', { connected: false, account: null, status: 'Disconnected' });
  assert.equal(await t.text('#ord-count'), '0');
  await t.connect(fx.appState({ orders: [] }));
  assert.equal(await t.text('#ord-count'), '1');
  await t.value(() => handleDisconnect());
  await t.emit('state-update', { state: fx.appState({ orders: [] }) });
  assert.equal(await t.text('#ord-count'), '0');
});
