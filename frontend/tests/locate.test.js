'use strict';
// The short-locate pane: destinations, the request form, offers with their countdown,
// accepting and declining, and the history.

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, close } = require('./harness');
const fx = require('./fixtures');

after(close);

// The page's clock starts at 14:30:00 and the splash has run 4.31 s of it.
const inSeconds = (s) => new Date(Date.UTC(2024, 0, 2, 14, 30, 4, 310) + s * 1000).toISOString();

async function locatePage(options) {
  const t = await openPage(options);
  await t.connect(fx.appState());
  await t.emit('short-locate-destinations', ['ABC_SHORT_LOCATE', 'SHORT_LOCATE', 'FAST_ROUTE']);
  return t;
}

const box = (t) => t.value(() => ({
  shown: document.getElementById('locate-quote').style.display !== 'none',
  symbol: document.getElementById('lq-symbol').textContent,
  countdown: document.getElementById('lq-countdown').textContent + '|' + document.getElementById('lq-countdown').className,
  avail: document.getElementById('lq-avail').textContent,
  rate: document.getElementById('lq-rate').textContent,
  total: document.getElementById('lq-total').textContent,
  active: activeLocate && activeLocate.id,
}));

const historyRows = (t) => t.value(() => [...document.querySelectorAll('#locate-body tr')].map((r) =>
  [...r.cells].map((c) => c.textContent).join(' ') + (r.style.opacity ? ' dim' : '') + ' ' + r.cells[3].className));

test('destinations: labels, the Locate button, and an empty list', async () => {
  const t = await locatePage();
  try {
    assert.deepEqual(await t.value(() => [...document.getElementById('loc-dest').options].map((o) => [o.value, o.text])),
      [['ABC_SHORT_LOCATE', 'ABC'], ['SHORT_LOCATE', ''], ['FAST_ROUTE', 'FAST ROUTE']]);
    await t.page.click('#locate-toggle');
    assert.deepEqual(await t.value(() => [locatePaneOpen, document.getElementById('locate-pane').style.display,
      document.getElementById('locate-toggle').classList.contains('active'), document.activeElement.id]),
    [true, 'flex', true, 'loc-symbol']);
    await t.emit('short-locate-destinations', []);
    assert.deepEqual(await t.value(() => [document.getElementById('locate-toggle').style.display,
      document.getElementById('loc-dest').options.length, locatePaneOpen]), ['none', 0, true]);
    await t.page.click('#locate-close');
    assert.equal(await t.value('locatePaneOpen'), false);
  } finally {
    await t.close();
  }
});

test('request form: checks in order, Enter submits, the result line', async () => {
  const t = await locatePage({ answers: { request_short_locate: [{ hold: true }, { error: 'HTTP error: Short locate issue failed: 500' }] } });
  try {
    await t.key('l');
    const submit = async (symbol, qty) => {
      await t.page.fill('#loc-symbol', symbol);
      await t.page.fill('#loc-qty', qty);
      await t.page.press('#loc-symbol', 'Enter');
      await t.settle();
      return t.text('#loc-status');
    };
    assert.equal(await submit('  ', '100'), 'Enter symbol');
    assert.equal(await submit('gme', '0'), 'Enter quantity');
    assert.equal(await submit('gme', ''), 'Enter quantity');
    assert.equal(await submit(' gme ', '250.9'), 'Requesting...');
    assert.equal(await submit('gme', '5'), 'Requesting...', 'a second submit waits for the first');
    await t.settleHeld('request_short_locate', { value: null });
    assert.equal(await t.text('#loc-status'), 'Locate requested for GME');
    assert.equal(await submit('amc', '10'), 'Error: HTTP error: Short locate issue failed: 500');
    // The field's number in exponent form is still that number, not the digits before the "e".
    await submit('amc', '1.5e3');
    assert.deepEqual((await t.calls('request_short_locate')).map((c) => c.args), [
      { symbol: 'GME', quantity: 250, destination: 'ABC_SHORT_LOCATE' },
      { symbol: 'AMC', quantity: 10, destination: 'ABC_SHORT_LOCATE' },
      { symbol: 'AMC', quantity: 1500, destination: 'ABC_SHORT_LOCATE' },
    ]);
    await t.emit('short-locate-destinations', []);
    assert.equal(await submit('gme', '5'), 'No destination');
  } finally {
    await t.close();
  }
});

test('an offer: the box, the countdown colours, and an update that replaces its row in place', async () => {
  const t = await locatePage();
  try {
    await t.emit('short-locate-update', fx.locate('L0', 'AMC', 'PENDING', null));
    assert.equal(await t.value('locatePaneOpen'), true, 'an update opens the pane when destinations are known');
    assert.equal(await t.value(() => document.activeElement.id), 'loc-symbol');
    await t.emit('short-locate-update', fx.locate('L1', 'GME', 'QUOTED',
      { availableQuantity: 12500, ratePerShare: 0.0125, totalCost: 156.25, expiresAt: inSeconds(31) }));
    assert.deepEqual(await box(t), { shown: true, symbol: 'GME', countdown: '31s|', avail: '12,500', rate: '$0.0125',
      total: '$156.25', active: 'L1' });
    await t.page.clock.runFor(1000);
    assert.equal((await box(t)).countdown, '30s|warning');
    await t.page.clock.runFor(20000);
    assert.equal((await box(t)).countdown, '10s|urgent');
    assert.deepEqual(await historyRows(t), [
      'GME 1,000 $0.0125 QUOTED 2:29:00 PM accent',
      'AMC 1,000 -- PENDING 2:29:00 PM ',
    ]);
    await t.emit('short-locate-update', fx.locate('L0', 'AMC', 'FAILED', null));
    await t.emit('short-locate-update', fx.locate('L1', 'GME', 'ACCEPTED', { expiresAt: inSeconds(31) }));
    assert.deepEqual(await historyRows(t), [
      'GME 1,000 $0.0125 ACCEPTED 2:29:00 PM dim positive',
      'AMC 1,000 -- FAILED 2:29:00 PM dim negative',
    ]);
    const after = await box(t);
    assert.equal(after.shown, false);
    assert.equal(after.active, null);
    assert.equal(await t.value('locateCountdownTimer'), null);
  } finally {
    await t.close();
  }
});

test('an arriving offer is scrolled fully into view, Accept and Decline inside the window', async () => {
  const t = await openPage();
  try {
    await t.connect(fx.busyState());
    await t.emit('short-locate-destinations', ['ABC_SHORT_LOCATE']);
    await t.value(() => updateSymbolDisplay('AAPL', 'Apple Inc.', 'ETB'));
    // Arriving with the pane closed (it opens by itself), and again with the pane open.
    for (const id of ['L1', 'L2']) {
      await t.value(() => { document.getElementById('locate-pane').scrollTop = 0; });
      await t.emit('short-locate-update', fx.locate(id, 'GME', 'QUOTED', { expiresAt: inSeconds(60) }));
      const seen = await t.value(() => {
        const inside = (id) => {
          const r = document.getElementById(id).getBoundingClientRect();
          const pane = document.getElementById('locate-pane').getBoundingClientRect();
          return r.top >= pane.top && r.bottom <= pane.bottom && r.bottom <= window.innerHeight && r.height > 0;
        };
        return [locatePaneOpen, window.innerHeight, inside('lq-symbol'), inside('lq-accept'), inside('lq-decline')];
      });
      assert.deepEqual(seen, [true, 620, true, true, true], id);
    }
  } finally {
    await t.close();
  }
});

test('a newer offer takes over the box; an update without id is dropped; unreadable expiry runs no countdown', async () => {
  const t = await locatePage();
  try {
    await t.emit('short-locate-update', fx.locate('L1', 'GME', 'QUOTED', { expiresAt: inSeconds(60) }));
    await t.emit('short-locate-update', fx.locate('L2', 'AMC', 'QUOTED', { expiresAt: inSeconds(20) }));
    assert.deepEqual([(await box(t)).symbol, (await box(t)).countdown], ['AMC', '20s|warning']);
    await t.emit('short-locate-update', { symbol: 'X', status: 'QUOTED' });
    assert.equal((await historyRows(t)).length, 2);
    await t.emit('short-locate-update', fx.locate('L3', 'BB', 'QUOTED', { expiresAt: 'soon' }));
    assert.deepEqual(await box(t), { shown: true, symbol: 'BB', countdown: '20s|warning', avail: '1,000', rate: '$0.0125',
      total: '$12.50', active: 'L3' });
    await t.page.clock.runFor(120000);
    assert.equal((await box(t)).shown, true);
    assert.equal((await t.calls('decline_short_locate')).length, 0, 'neither the replaced nor the unreadable offer is declined');
  } finally {
    await t.close();
  }
});

test('an expired offer is declined once, even when later states still carry it as QUOTED', async () => {
  const t = await locatePage();
  try {
    const stale = fx.locate('L9', 'GME', 'QUOTED', { expiresAt: inSeconds(-5) });
    await t.emit('short-locate-update', stale);
    assert.deepEqual(await box(t), { shown: false, symbol: 'GME', countdown: 'Expired|urgent', avail: '1,000',
      rate: '$0.0125', total: '$12.50', active: null });
    assert.deepEqual((await t.calls('decline_short_locate')).map((c) => c.args), [{ locateId: 'L9' }]);
    for (let i = 0; i < 3; i++) await t.emit('state-update', { state: fx.appState({ short_locate_requests: [stale] }) });
    await t.emit('short-locate-update', stale);
    assert.equal((await t.calls('decline_short_locate')).length, 1);
    assert.equal((await box(t)).shown, false);

    // A fresh offer on the same request is a new offer: shown, and declined at its own expiry.
    await t.emit('state-update', { state: fx.appState({ short_locate_requests: [
      fx.locate('L9', 'GME', 'QUOTED', { expiresAt: inSeconds(3) })] }) });
    assert.equal((await box(t)).shown, true);
    await t.page.clock.runFor(3000);
    assert.equal((await t.calls('decline_short_locate')).length, 2);
    assert.equal((await box(t)).shown, false);
  } finally {
    await t.close();
  }
});

test('accept and decline report the offer clicked, even when its update came first', async () => {
  const t = await locatePage({ answers: { accept_short_locate: { hold: true }, decline_short_locate: { error: 'HTTP error: gone' } } });
  try {
    await t.value(() => document.getElementById('lq-accept').click());
    await t.settle();
    assert.equal((await t.calls('accept_short_locate')).length, 0, 'nothing without an offer');
    await t.emit('short-locate-update', fx.locate('L1', 'GME', 'QUOTED', { expiresAt: inSeconds(60) }));
    await t.page.click('#lq-accept');
    assert.equal(await t.value(() => document.getElementById('lq-accept').disabled), true);
    await t.emit('short-locate-update', fx.locate('L1', 'GME', 'ACCEPTED', { expiresAt: inSeconds(60) }));
    await t.settleHeld('accept_short_locate', { value: null });
    assert.equal(await t.text('#loc-status'), 'Accepted GME');
    assert.equal(await t.value(() => document.getElementById('lq-accept').disabled), false);
    await t.emit('short-locate-update', fx.locate('L2', 'AMC', 'QUOTED', { expiresAt: inSeconds(60) }));
    await t.page.click('#lq-decline');
    await t.settle();
    assert.equal(await t.text('#loc-status'), 'Decline error: HTTP error: gone');
    assert.deepEqual((await t.calls()).filter((c) => c.cmd.endsWith('_short_locate')).map((c) => [c.cmd, c.args.locateId]),
      [['accept_short_locate', 'L1'], ['decline_short_locate', 'L2']]);
  } finally {
    await t.close();
  }
});

test('state updates merge locate requests; the last quoted one stays shown', async () => {
  const t = await locatePage();
  try {
    await t.emit('state-update', { state: fx.appState({ short_locate_requests: [
      fx.locate('A', 'AAA', 'QUOTED', { expiresAt: inSeconds(50) }),
      fx.locate('B', 'BBB', 'QUOTED', { expiresAt: inSeconds(40) }),
      fx.locate('C', 'CCC', 'PENDING', null),
    ] }) });
    assert.deepEqual((await historyRows(t)).map((r) => r.split(' ')[0]), ['CCC', 'BBB', 'AAA']);
    assert.equal((await box(t)).symbol, 'BBB');
    assert.equal(await t.value('locatePaneOpen'), false, 'state updates do not open the pane');
    await t.key('l');
    assert.equal(await t.value('locatePaneOpen'), true);
  } finally {
    await t.close();
  }
});

test('an offer answered in its last second is never declined by its expiry; one answer at a time', async () => {
  const t = await locatePage({ answers: { accept_short_locate: { hold: true }, decline_short_locate: { hold: true } } });
  try {
    await t.emit('short-locate-update', fx.locate('L1', 'GME', 'QUOTED', { expiresAt: inSeconds(1) }));
    await t.page.click('#lq-accept');
    // Decline pressed while the accept runs: the offer already has its answer on the way.
    await t.page.click('#lq-decline');
    await t.page.clock.runFor(1000);
    await t.settle();
    assert.equal((await box(t)).countdown, 'Expired|urgent');
    await t.settleHeld('accept_short_locate', { value: null });
    assert.equal(await t.text('#loc-status'), 'Accepted GME');

    // Declined by the trader in its last second: that one decline, none at the expiry.
    await t.emit('short-locate-update', fx.locate('L2', 'AMC', 'QUOTED', { expiresAt: inSeconds(3) }));
    await t.page.clock.runFor(1000);
    await t.page.click('#lq-decline');
    await t.page.clock.runFor(1000);
    await t.settle();
    await t.settleHeld('decline_short_locate', { value: null });
    assert.deepEqual((await t.calls()).filter((c) => c.cmd.endsWith('_short_locate')).map((c) => [c.cmd, c.args.locateId]),
      [['accept_short_locate', 'L1'], ['decline_short_locate', 'L2']]);
  } finally {
    await t.close();
  }
});
