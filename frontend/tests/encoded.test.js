'use strict';
// The page against payloads written by the back-end's own encoders (qmx_page_fixtures):
// if a field name or form drifts on either side, this is where it shows.

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, close } = require('./harness');
const { fromEncoders } = require('./fixtures');

after(close);

const skip = fromEncoders ? false : 'QMX_PAGE_FIXTURES does not name the encoder-made fixture file';

test('an encoded state renders every region', { skip }, async () => {
  const t = await openPage({ answers: { get_config: { value: fromEncoders.config } } });
  try {
    assert.equal(await t.value(() => document.documentElement.getAttribute('data-theme')), 'terminal');
    await t.value(() => { document.getElementById('ob-symbol').value = 'AAPL'; });
    await t.connect(fromEncoders.state);
    const view = await t.value(() => ({
      metrics: [...document.querySelectorAll('.metric-value')].map((e) => e.textContent),
      positions: [...document.querySelectorAll('#positions-body tr')].map((r) => [...r.cells].map((c) => c.textContent)),
      orders: [...document.querySelectorAll('#orders-body tr')].map((r) => [...r.cells].map((c) => c.textContent)),
      desc: document.getElementById('account-desc').textContent,
      accounts: [...document.getElementById('account-select').options].map((o) => o.text),
      quote: document.getElementById('ob-quote').textContent,
      badge: document.getElementById('ob-borrow').textContent,
    }));
    assert.deepEqual(view, {
      metrics: ['100250.75', '10000.00', '125.50', '0.00', '2500.00'],
      positions: [['AAPL', '200.0', '37484.00', '187.42', 'Close'], ['TSLA', '-50.0', '-12065.00', '241.30', 'Close']],
      orders: [
        ['NVDA', 'BUY', 'LIMIT', '10.0', '480.25', '--', '--', 'WORKING', '2:20:30 PM', 'Cancel'],
        ['AAPL', 'SELL', 'LIMIT', '100.0', '188.10', '188.10', '+68.00', 'FILLED', '2:12:44 PM', ''],
        ['AAPL', 'BUY', 'LIMIT', '200.0', '187.42', '187.42', '--', 'FILLED', '2:01:10 PM', ''],
      ],
      desc: 'D1001 \u00b7 Paper \u00b7 STOCK \u00b7 USD',
      accounts: ['ACC-1 \u00b7 D1001 \u00b7 Paper', 'ACC-2 \u00b7 L2002 \u00b7 Live'],
      quote: '188.05 / 188.07Last: 188.06',
      badge: 'ETB',
    });

    // Hotkeys as the settings encode them: the default limit buy prices at the bid.
    await t.key('Shift+!');
    assert.deepEqual((await t.calls('place_order')).map((c) => c.args),
      [{ symbol: 'AAPL', side: 'BUY', orderType: 'LIMIT', quantity: 1, price: 188.05, tif: 'DAY' }]);
    await t.value(() => fillQtyFromBP(0.5));
    assert.equal(await t.text('#ob-status'), '50% BP = 26 shares @ $188.07');
  } finally {
    await t.close();
  }
});

test('an encoded locate offer fills the quote box and its history row', { skip }, async () => {
  const t = await openPage();
  try {
    await t.connect(fromEncoders.state);
    await t.emit('short-locate-update', fromEncoders.locate);
    const view = await t.value(() => ({
      box: ['lq-symbol', 'lq-countdown', 'lq-avail', 'lq-rate', 'lq-total'].map((id) => document.getElementById(id).textContent),
      row: [...document.querySelector('#locate-body tr').cells].map((c) => c.textContent),
    }));
    assert.deepEqual(view, {
      box: ['GME', '56s', '1,500', '$0.0125', '$18.75'],
      row: ['GME', '1,500', '$0.0125', 'QUOTED', '2:29:00 PM'],
    });
    await t.value(() => document.getElementById('lq-accept').click());
    await t.settle();
    assert.deepEqual((await t.calls('accept_short_locate')).map((c) => c.args), [{ locateId: 'L1' }]);
  } finally {
    await t.close();
  }
});
