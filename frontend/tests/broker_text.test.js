'use strict';
// Broker text with direction controls in it is drawn in the order it is stored, in every
// cell and line that shows it: an override must never draw "\u202eLPAA" as AAPL.

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, close } = require('./harness');
const fx = require('./fixtures');

after(close);

const SPOOFS = ['\u202eLPAA', '\u202e\u2066MSFT\u2069 LLES'];

// Run in the page: the elements whose letters are not drawn left to right in the order of
// their text, and the selectors that find nothing shown.
function reordered(selectors) {
  const inOrder = (element) => {
    const xs = [];
    const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (let i = 0; i < node.length; i++) {
        const range = document.createRange();
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        const box = range.getBoundingClientRect();
        if (box.width > 0) xs.push(box.left);
      }
    }
    return xs.length > 0 && xs.every((x, i) => i === 0 || x > xs[i - 1]);
  };
  const out = [];
  for (const selector of selectors) {
    const found = [...document.querySelectorAll(selector)].filter((e) => e.textContent !== '');
    if (found.length === 0) out.push(selector + ': nothing shown');
    for (const e of found) if (!inOrder(e)) out.push(selector + ': ' + JSON.stringify(e.textContent));
  }
  return out;
}

test('broker text with direction controls is drawn as stored in the tables, the quote box and the lines', async () => {
  const t = await openPage({ answers: { close_symbol_position: { value: 'ok' }, refresh: { error: 'Refused: ' + SPOOFS[0] } } });
  try {
    await t.connect(fx.appState({
      current_account: fx.account({ accountCode: SPOOFS[0], currency: SPOOFS[1] }),
      positions: SPOOFS.map((s) => fx.position(s, 100)),
      orders: SPOOFS.map((s, i) => fx.order({ orderChainId: String(i), instrument: s, side: 'SELL', status: 'REJECTED',
        type: s, quantity: 10, transactionTime: '2024-01-02T14:2' + i + ':00Z' })),
    }));
    await t.emit('short-locate-destinations', ['ABC_SHORT_LOCATE']);
    // The last offer, "\u202eLPAA", stays in the quote box.
    for (const [i, s] of [...SPOOFS.entries()].reverse()) await t.emit('short-locate-update', fx.locate('L' + i, s, 'QUOTED'));
    await t.value((s) => updateSymbolDisplay('X', s, null), SPOOFS[1]);
    await t.page.click('#positions-body .btn-close');
    await t.settle();
    await t.key('r');
    const drawn = await t.value(reordered, ['#positions-body td:first-child', '#orders-body td:first-child',
      '#orders-body td:nth-child(3)', '#locate-body td:first-child', '#lq-symbol', '#ob-symbol-name', '#account-desc',
      '#ob-status', '#status-text']);
    assert.deepEqual(drawn, []);
  } finally {
    await t.close();
  }
});
