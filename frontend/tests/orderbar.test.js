'use strict';
// The order bar: symbol lookup, quote line, price and size fills, SEND, and the row buttons.

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, close } = require('./harness');
const fx = require('./fixtures');

after(close);

async function connectedPage(options = {}, state = {}) {
  const t = await openPage(options);
  await t.connect(fx.appState(state));
  return t;
}

const bar = (t) => t.value(() => ({
  name: document.getElementById('ob-symbol-name').textContent,
  badge: document.getElementById('ob-borrow').textContent + '|' + document.getElementById('ob-borrow').className,
  quote: document.getElementById('ob-quote').textContent,
  field: document.getElementById('ob-symbol').value,
}));

test('typing and pausing sends one search; the answer names the symbol and subscribes its quotes', async () => {
  const t = await connectedPage({
    answers: { search_symbol: { value: { symbol: 'AAPL', description: 'Apple Inc.', borrow_status: 'HTB' } } },
  }, { prices: { AAPL: fx.quote('AAPL', 187.1, 187.2, null) } });
  try {
    await t.page.type('#ob-symbol', 'aapl');
    await t.page.clock.runFor(349);
    assert.equal((await t.calls('search_symbol')).length, 0);
    await t.page.clock.runFor(1);
    await t.settle();
    assert.deepEqual((await t.calls('search_symbol')).map((c) => c.args), [{ query: 'aapl' }]);
    assert.deepEqual((await t.calls('subscribe_quotes')).map((c) => c.args), [{ symbols: ['AAPL'] }]);
    assert.deepEqual(await bar(t), { name: 'Apple Inc.', badge: 'HTB|htb', quote: '187.10 / 187.20', field: 'aapl' });

    // No match: name and badge go, the quote line stays; emptying the field clears only the name.
    await t.answer('search_symbol', { value: null });
    await t.page.press('#ob-symbol', 'Enter');
    await t.settle();
    assert.deepEqual(await bar(t), { name: '', badge: '|', quote: '187.10 / 187.20', field: 'aapl' });
    await t.value(() => updateSymbolDisplay('AAPL', '', 'ETB'));
    await t.page.fill('#ob-symbol', '');
    assert.deepEqual(await bar(t), { name: '', badge: 'ETB|etb', quote: '187.10 / 187.20', field: '' });
    await t.page.press('#ob-symbol', 'Enter');
    await t.settle();
    assert.deepEqual((await t.calls('search_symbol')).at(-1).args, { query: '' });
  } finally {
    await t.close();
  }
});

test('Enter looks the symbol up at once, in place of the lookup the typing had pending', async () => {
  const t = await connectedPage({ answers: { search_symbol: { value: { symbol: 'AAPL', description: 'Apple Inc.' } } } });
  try {
    await t.page.type('#ob-symbol', 'aapl');
    await t.page.press('#ob-symbol', 'Enter');
    await t.page.clock.runFor(1000);
    await t.settle();
    assert.deepEqual((await t.calls('search_symbol')).map((c) => c.args), [{ query: 'aapl' }]);
    assert.deepEqual((await t.calls('subscribe_quotes')).map((c) => c.args), [{ symbols: ['AAPL'] }]);
  } finally {
    await t.close();
  }
});

test('only the answer to the latest query is applied', async () => {
  const t = await connectedPage({ answers: { search_symbol: { hold: true } } });
  try {
    await t.page.fill('#ob-symbol', 'AA');
    await t.page.clock.runFor(350);
    await t.page.fill('#ob-symbol', 'AAPL');
    await t.page.clock.runFor(350);
    assert.deepEqual((await t.calls('search_symbol')).map((c) => c.args.query), ['AA', 'AAPL']);
    // The later query answers first, then the stale one arrives.
    await t.value(() => {
      const held = window.__stub.held;
      held.push(held.shift());
    });
    await t.settleHeld('search_symbol', { value: { symbol: 'AAPL', description: 'Apple Inc.', borrow_status: 'ETB' } });
    await t.settleHeld('search_symbol', { value: { symbol: 'AA', description: 'Alcoa Corp.', borrow_status: 'HTB' } });
    assert.deepEqual(await bar(t), { name: 'Apple Inc.', badge: 'ETB|etb', quote: '', field: 'AAPL' });
    assert.deepEqual((await t.calls('subscribe_quotes')).map((c) => c.args.symbols), [['AAPL']]);

    // An answer arriving after the field was emptied writes nothing either.
    await t.page.fill('#ob-symbol', 'MSFT');
    await t.page.clock.runFor(350);
    await t.page.fill('#ob-symbol', '');
    await t.settleHeld('search_symbol', { value: { symbol: 'MSFT', description: 'Microsoft', borrow_status: 'ETB' } });
    assert.equal((await bar(t)).name, '');
  } finally {
    await t.close();
  }
});

test('an answer is stale once the text changes; a failed search clears only the name', async () => {
  const apple = { value: { symbol: 'AAPL', description: 'Apple Inc.', borrow_status: 'ETB' } };
  const t = await connectedPage({ answers: { search_symbol: { hold: true } } },
    { prices: { AAPL: fx.quote('AAPL', 187.1, 187.2, null) } });
  try {
    // aapl's search goes out; the text becomes msft, whose own search waits for the pause.
    await t.page.fill('#ob-symbol', 'aapl');
    await t.page.clock.runFor(350);
    await t.page.fill('#ob-symbol', 'msft');
    await t.settleHeld('search_symbol', apple);
    assert.deepEqual(await bar(t), { name: '', badge: '|', quote: '', field: 'msft' });
    assert.deepEqual(await t.calls('subscribe_quotes'), []);
    await t.page.clock.runFor(350);
    assert.deepEqual((await t.calls('search_symbol')).map((c) => c.args.query), ['aapl', 'msft']);
    await t.settleHeld('search_symbol', { error: 'HTTP error: 502' });
    assert.deepEqual(await bar(t), { name: '', badge: '|', quote: '', field: 'msft' });

    // AAPL found and shown, then a search fails, for AAPL itself or for msft: the badge and
    // the quote stay, and the next tick still draws the quote.
    await t.page.fill('#ob-symbol', 'aapl');
    await t.page.clock.runFor(350);
    await t.settleHeld('search_symbol', apple);
    assert.deepEqual(await bar(t), { name: 'Apple Inc.', badge: 'ETB|etb', quote: '187.10 / 187.20', field: 'aapl' });
    await t.page.press('#ob-symbol', 'Enter');
    await t.settleHeld('search_symbol', { error: 'HTTP error: 502' });
    assert.deepEqual(await bar(t), { name: '', badge: 'ETB|etb', quote: '187.10 / 187.20', field: 'aapl' });
    await t.emit('state-update', { state: fx.appState({ prices: { AAPL: fx.quote('AAPL', 187.2, 187.3, null) } }) });
    assert.equal((await bar(t)).quote, '187.20 / 187.30');
    await t.page.fill('#ob-symbol', 'msft');
    await t.page.clock.runFor(350);
    await t.settleHeld('search_symbol', { error: 'HTTP error: 502' });
    assert.deepEqual(await bar(t), { name: '', badge: 'ETB|etb', quote: '187.20 / 187.30', field: 'msft' });
    assert.deepEqual((await t.calls('subscribe_quotes')).map((c) => c.args.symbols), [['AAPL']]);
  } finally {
    await t.close();
  }
});

test('quote line parts', async () => {
  const t = await connectedPage();
  try {
    const cases = [
      [{ bid: 10, ask: 10.5, last: 10.25 }, '10.00 / 10.50Last: 10.25', ['bid', 'sep', 'ask', 'last']],
      [{ bid: null, ask: null, last: 12 }, 'Last: 12.00', ['last']],
      [{ bid: 12.3, ask: null, last: null }, '12.30', ['bid']],
      [{ bid: 0, ask: 0, last: null }, '0.00 / 0.00', ['bid', 'sep', 'ask']],
      [{ bid: 0.0021, ask: 0.0023, last: 0.0022 }, '0.0021 / 0.0023Last: 0.0022', ['bid', 'sep', 'ask', 'last']],
      [{ bid: 0.9999, ask: 1, last: 0.5 }, '0.9999 / 1.00Last: 0.5000', ['bid', 'sep', 'ask', 'last']],
      [{ bid: null, ask: null, last: null }, '', []],
    ];
    for (const [q, text, classes] of cases) {
      const got = await t.value((quote) => {
        currentPrices.Q = quote;
        updateQuoteDisplay('Q');
        const e = document.getElementById('ob-quote');
        return [e.textContent, [...e.children].map((c) => c.className)];
      }, q);
      assert.deepEqual(got, [text, classes], JSON.stringify(q));
    }
  } finally {
    await t.close();
  }
});

test('state updates redraw the quote and set the borrow badge for the bar\'s symbol only', async () => {
  const t = await connectedPage();
  try {
    await t.page.fill('#ob-symbol', ' aapl ');
    await t.page.locator('#ob-symbol').blur();
    await t.page.clock.runFor(350);
    const update = (instruments, prices) => t.emit('state-update', { state: fx.appState({ instruments, prices }) });
    await update([fx.instrument('MSFT', { VELOCITY_EASY_TO_BORROW: 'true' })], { AAPL: fx.quote('AAPL', 1, 2, 3) });
    assert.deepEqual(await bar(t), { name: '', badge: '|', quote: '1.00 / 2.00Last: 3.00', field: ' aapl ' });
    await update([fx.instrument('AAPL', { VISION_EASY_TO_BORROW: 'true' })], {});
    assert.equal((await bar(t)).badge, 'ETB|etb');
    await update([fx.instrument('AAPL', { VELOCITY_EASY_TO_BORROW: 'True' })], {});
    assert.equal((await bar(t)).badge, 'HTB|htb');
    await update([fx.instrument('AAPL')], {});
    assert.equal((await bar(t)).badge, 'HTB|htb', 'without additionalFields the badge stays');
    assert.equal((await bar(t)).quote, '1.00 / 2.00Last: 3.00', 'a state without that price keeps the cached quote');
  } finally {
    await t.close();
  }
});

test('quantity from buying power', async () => {
  const t = await connectedPage();
  try {
    const cases = [
      ['', 10000, { ask: 45.67 }, 0.5, 'Enter symbol first', '1'],
      ['X', null, { ask: 45.67 }, 0.5, 'No buying power data', '1'],
      ['X', 0, { ask: 45.67 }, 0.5, 'No buying power data', '1'],
      ['X', 10000, null, 0.5, 'No price data', '1'],
      ['X', 10000, { ask: 0, last: 0 }, 0.5, 'No price data', '1'],
      ['X', 25.5, { ask: 30 }, 1.0, 'Qty too small', '1'],
      ['X', 10000, { ask: 45.67, bid: 45 }, 0.5, '50% BP = 109 shares @ $45.67', '109'],
      ['X', 5000, { ask: 50 }, 1.0, '100% BP = 100 shares @ $50.00', '100'],
      ['X', 5000, { ask: 0, last: 25 }, 1.0, '100% BP = 200 shares @ $25.00', '200'],
      ['X', 10, { ask: 0.0023 }, 1.0, '100% BP = 4347 shares @ $0.0023', '4347'],
    ];
    for (const [symbol, power, quote, fraction, message, qty] of cases) {
      const got = await t.value(([s, p, q, f]) => {
        document.getElementById('ob-symbol').value = s;
        document.getElementById('ob-qty').value = '1';
        currentMetrics = p === null ? {} : { stockBuyingPower: p };
        delete currentPrices.X;
        if (q) currentPrices.X = q;
        fillQtyFromBP(f);
        return [document.getElementById('ob-status').textContent, document.getElementById('ob-qty').value];
      }, [symbol, power, quote, fraction]);
      assert.deepEqual(got, [message, qty], message);
    }
  } finally {
    await t.close();
  }
});

test('SEND: checks, arguments and the price field under MARKET', async () => {
  const t = await connectedPage({ answers: { place_order: [{ hold: true }, { error: 'Not connected' }] } });
  try {
    const send = async (fields) => {
      await t.value((f) => {
        for (const [id, v] of Object.entries(f)) document.getElementById(id).value = v;
        document.getElementById('ob-type').dispatchEvent(new Event('change'));
      }, fields);
      await t.page.click('#ob-send');
      await t.settle();
      return t.text('#ob-status');
    };
    assert.equal(await send({ 'ob-symbol': '  ', 'ob-qty': '1' }), 'Enter symbol');
    assert.equal(await send({ 'ob-symbol': 'msft', 'ob-qty': '0' }), 'Enter quantity');
    assert.equal(await send({ 'ob-qty': '' }), 'Enter quantity');
    assert.equal(await send({ 'ob-qty': '0.5', 'ob-type': 'LIMIT', 'ob-price': '0' }), 'Enter price');
    assert.equal(await send({ 'ob-price': '' }), 'Enter price');
    assert.equal(await send({ 'ob-type': 'MARKET', 'ob-tif': 'GTC' }), 'Sending...');
    assert.deepEqual(await t.value(() => [document.getElementById('ob-send').disabled,
      document.getElementById('ob-price').disabled, document.getElementById('ob-price').style.opacity]), [true, true, '0.4']);
    await t.settleHeld('place_order', { value: 'ok' });
    assert.equal(await t.text('#ob-status'), 'Order sent');
    await t.page.click('#ob-sell');
    assert.equal(await send({ 'ob-type': 'LIMIT', 'ob-price': '12.3', 'ob-tif': 'DAY' }), 'Error: Not connected');
    assert.equal(await t.value(() => document.getElementById('ob-send').disabled), false);
    assert.deepEqual((await t.calls('place_order')).map((c) => c.args), [
      { symbol: 'MSFT', side: 'BUY', orderType: 'MARKET', quantity: 0.5, price: null, tif: 'GTC' },
      { symbol: 'MSFT', side: 'SELL', orderType: 'LIMIT', quantity: 0.5, price: 12.3, tif: 'DAY' },
    ]);
    assert.equal(await t.value(() => document.getElementById('ob-price').style.opacity), '1');
  } finally {
    await t.close();
  }
});

test('the Close button prices a long from the ask and a short from the bid, or sends null without a quote', async () => {
  const t = await connectedPage({ answers: { close_symbol_position: [{ value: 'ok' }, { value: 'ok' }, { error: 'No position' }] } }, {
    positions: [fx.position('AAPL', 100), fx.position('TSLA', -5), fx.position('GME', 7)],
    prices: { AAPL: fx.quote('AAPL', 10, 10.5, 10.2), TSLA: fx.quote('TSLA', 20, 20.5, 20.1) },
  });
  try {
    const buttons = t.page.locator('#positions-body .btn-close');
    await buttons.nth(0).click();
    await t.settle();
    assert.equal(await t.text('#ob-status'), 'Closed AAPL');
    await buttons.nth(1).click();
    await buttons.nth(2).click();
    await t.settle();
    assert.equal(await t.text('#ob-status'), 'Close error: No position');
    assert.deepEqual((await t.calls('close_symbol_position')).map((c) => c.args), [
      { symbol: 'AAPL', fraction: 1, price: 10.45 },
      { symbol: 'TSLA', fraction: 1, price: 20.05 },
      { symbol: 'GME', fraction: 1, price: null },
    ]);
  } finally {
    await t.close();
  }
});

test('a price filled from one symbol\'s quote goes when the symbol changes; a typed price stays', async () => {
  const t = await connectedPage({ answers: { place_order: { value: 'ok' } } },
    { prices: { AAPL: fx.quote('AAPL', 187.5, 187.54, null), AITX: fx.quote('AITX', 0.0021, 0.0023, null) } });
  try {
    const price = () => t.value(() => document.getElementById('ob-price').value);
    const fillFor = async (symbol) => {
      await t.page.fill('#ob-symbol', symbol);
      await t.page.locator('#ob-symbol').blur();
      await t.key('b');
    };
    const send = async () => {
      await t.page.click('#ob-send');
      await t.settle();
      return t.text('#ob-status');
    };
    await fillFor('AAPL');
    assert.equal(await price(), '187.54');
    // The same symbol in other letters, or with blanks around it, keeps the price.
    await t.page.fill('#ob-symbol', ' aapl');
    assert.equal(await price(), '187.54');
    await t.page.fill('#ob-symbol', 'aitx');
    assert.equal(await price(), '');
    assert.equal(await send(), 'Enter price');
    assert.deepEqual(await t.calls('place_order'), []);

    // Filled for AITX, the field typed over: that price is the trader's and stays.
    await fillFor('aitx');
    assert.equal(await price(), '0.0023');
    await t.page.fill('#ob-price', '0.0025');
    await t.page.fill('#ob-symbol', 'aitxx');
    await t.page.fill('#ob-symbol', 'gme');
    assert.equal(await price(), '0.0025');
    assert.equal(await send(), 'Order sent');
    assert.deepEqual((await t.calls('place_order')).map((c) => [c.args.symbol, c.args.price]), [['GME', 0.0025]]);
  } finally {
    await t.close();
  }
});

test('a row button gives the focus back after its click and never sends twice while its command runs', async () => {
  const positions = [fx.position('AAPL', 100)];
  const orders = [fx.order({ orderChainId: '9', instrument: 'NVDA', side: 'BUY', status: 'WORKING', quantity: 10,
    limitPrice: 480.25, transactionTime: '2024-01-02T14:20:30Z' })];
  const t = await connectedPage({ answers: { close_symbol_position: { hold: true }, cancel_order: { hold: true } } },
    { positions, orders, prices: { AAPL: fx.quote('AAPL', 10, 10.5, null) } });
  try {
    for (const [button, command, shrink] of [
      ['#positions-body .btn-close', 'close_symbol_position', { positions: [fx.position('AAPL', 60)] }],
      ['#orders-body .btn-cancel', 'cancel_order', { orders: [{ ...orders[0], quantity: 6 }] }],
    ]) {
      await t.page.click(button);
      await t.settle();
      assert.equal(await t.value(() => document.activeElement === document.body), true, button);
      // A tick leaves the row as it is; Enter and Space then reach the page, not the button.
      await t.emit('state-update', { state: fx.appState({ positions, orders, prices: { AAPL: fx.quote('AAPL', 10.01, 10.5, null) } }) });
      await t.key('Enter');
      await t.key(' ');
      assert.equal((await t.calls(command)).length, 1, button);
      // The row changes and gets a new button: while the command runs, it does not send again.
      await t.emit('state-update', { state: fx.appState(shrink) });
      await t.page.click(button);
      await t.settle();
      assert.equal((await t.calls(command)).length, 1, button);
      await t.settleHeld(command, { value: 'ok' });
      await t.page.click(button);
      await t.settle();
      assert.equal((await t.calls(command)).length, 2, button);
      await t.settleHeld(command, { value: 'ok' });
    }
  } finally {
    await t.close();
  }
});

test('every button that sends gives the focus back after its click: Enter and Space then send nothing more', async () => {
  const t = await openPage({ answers: { connect: { value: null }, place_order: { value: 'ok' },
    request_short_locate: { value: null }, accept_short_locate: { value: null }, decline_short_locate: { value: null } } });
  try {
    const steps = [
      ['#connect-btn', 'connect', async () => {}],
      ['#ob-send', 'place_order', async () => {
        await t.connect(fx.appState());
        await t.value(() => {
          document.getElementById('ob-symbol').value = 'AAPL';
          document.getElementById('ob-price').value = '10';
        });
      }],
      ['#loc-submit', 'request_short_locate', async () => {
        await t.emit('short-locate-destinations', ['ABC_SHORT_LOCATE']);
        await t.key('l');
        await t.page.fill('#loc-symbol', 'gme');
        await t.page.fill('#loc-qty', '100');
      }],
      ['#lq-accept', 'accept_short_locate', () => t.emit('short-locate-update', fx.locate('L1', 'GME', 'QUOTED'))],
      ['#lq-decline', 'decline_short_locate', () => t.emit('short-locate-update', fx.locate('L2', 'AMC', 'QUOTED'))],
    ];
    for (const [button, command, before] of steps) {
      await before();
      await t.page.click(button);
      await t.settle();
      assert.equal((await t.calls(command)).length, 1, button);
      assert.equal(await t.value(() => document.activeElement === document.body), true, button);
      await t.key('Enter');
      await t.key(' ');
      assert.equal((await t.calls(command)).length, 1, button);
    }
  } finally {
    await t.close();
  }
});

test('the Close button goes five of the quote\'s own ticks through it and never sends a limit at or below 0', async () => {
  const t = await connectedPage({ answers: { close_symbol_position: { value: 'ok' } } }, {
    positions: [fx.position('AITX', 1000000), fx.position('MULN', -4000000), fx.position('SNDL', 500), fx.position('ONE', 10)],
    prices: { AITX: fx.quote('AITX', 0.0021, 0.0023, null), MULN: fx.quote('MULN', 0.0041, 0.0043, null),
      SNDL: fx.quote('SNDL', 0.0001, 0.0003, null), ONE: fx.quote('ONE', 0.999, 1.0, null) },
  });
  try {
    const buttons = t.page.locator('#positions-body .btn-close');
    const messages = [];
    for (let i = 0; i < 4; i++) {
      await buttons.nth(i).click();
      await t.settle();
      messages.push(await t.text('#ob-status'));
    }
    assert.deepEqual((await t.calls('close_symbol_position')).map((c) => [c.args.symbol, c.args.price]), [
      ['AITX', 0.0018], ['MULN', 0.0046], ['ONE', 0.95],
    ]);
    assert.match(messages[2], /^Close error: .*SNDL/);
  } finally {
    await t.close();
  }
});

test('the price field\'s arrows step by the price\'s own tick', async () => {
  const t = await connectedPage();
  try {
    const cases = [
      ['0.0021', 'ArrowUp', 0.0022], ['0.0021', 'ArrowDown', 0.002], ['0.9999', 'ArrowUp', 1],
      ['187.54', 'ArrowUp', 187.55], ['187.54', 'ArrowDown', 187.53], ['1', 'ArrowDown', 0.99],
    ];
    const got = [];
    for (const [start, key] of cases) {
      await t.page.fill('#ob-price', start);
      await t.page.press('#ob-price', key);
      got.push(Number(await t.value(() => document.getElementById('ob-price').value)));
    }
    assert.deepEqual(got, cases.map((c) => c[2]));
  } finally {
    await t.close();
  }
});

test('the borrow badge follows the back-end\'s rule, from the search answer and the updates alike', async () => {
  const t = await connectedPage({ answers: { search_symbol: { value: { symbol: 'AAPL', description: 'Apple', borrow_status: 'ETB' } } } });
  try {
    await t.page.fill('#ob-symbol', 'aapl');
    await t.page.locator('#ob-symbol').blur();
    await t.page.clock.runFor(350);
    await t.settle();
    assert.equal((await bar(t)).badge, 'ETB|etb');
    // The first field whose name holds EASY_TO_BORROW decides; "true" exactly is easy.
    const cases = [
      [{ EASY_TO_BORROW: 'true' }, 'ETB|etb'],
      [{ VELOCITY_EASY_TO_BORROW: 'true' }, 'ETB|etb'],
      [{ SHORTABLE: 'true', EASY_TO_BORROW_FLAG: 'true' }, 'ETB|etb'],
      [{ EASY_TO_BORROW: 'TRUE' }, 'HTB|htb'],
      [{ EASY_TO_BORROW: '' }, 'HTB|htb'],
      [{ VISION_EASY_TO_BORROW: 'false', VELOCITY_EASY_TO_BORROW: 'true' }, 'HTB|htb'],
      [{ easy_to_borrow: 'true' }, '|'],
    ];
    const got = [];
    for (const [fields] of cases) {
      await t.emit('state-update', { state: fx.appState({ instruments: [fx.instrument('AAPL', fields)] }) });
      got.push((await bar(t)).badge);
    }
    assert.deepEqual(got, cases.map((c) => c[1]));
  } finally {
    await t.close();
  }
});

test('when the bar hides, its fields lose the focus at once: the reconnect key is not typed into the symbol', async () => {
  const t = await connectedPage({ answers: { connect: { hold: true } } });
  try {
    await t.page.click('#ob-symbol');
    await t.page.keyboard.type('AAPL');
    // Read in the same task as the event, before the browser moves a hidden field's focus by itself.
    const focus = await t.value(() => {
      window.__stub.emit('connection-status', { connected: false, account: null, status: 'Disconnected' });
      return document.activeElement.id;
    });
    assert.notEqual(focus, 'ob-symbol');
    await t.settle();
    await t.key('c');
    assert.equal(await t.value(() => document.getElementById('ob-symbol').value), 'AAPL');
    assert.equal((await t.calls('connect')).length, 1);
  } finally {
    await t.close();
  }
});
