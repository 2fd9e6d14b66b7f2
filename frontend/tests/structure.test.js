'use strict';
// Page load under the real policy, the five themes, the two table helpers, the tables' column
// lists, and the controls the page draws itself. How the themes look is checked in the real window.

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, close } = require('./harness');
const fx = require('./fixtures');

after(close);

test('loads under the policy: start-up commands in order, version badge from the hashed inline script', async () => {
  const t = await openPage({ keepSplash: true });
  try {
    const cmds = (await t.calls()).map((c) => c.cmd);
    assert.deepEqual(cmds, ['get_hotkeys', 'get_version', 'get_config', 'get_state']);
    assert.equal(await t.text('#version-badge'), 'v0.9.137 (f9f35c45)');
    assert.deepEqual(t.problems, []);
    assert.equal(await t.page.title(), 'quillmex');
    // No markup-borne handlers anywhere: the policy would block them silently.
    const inlineHandlers = await t.value(() => [...document.querySelectorAll('*')]
      .flatMap((e) => [...e.attributes].filter((a) => a.name.startsWith('on')).map((a) => a.name)));
    assert.deepEqual(inlineHandlers, []);
    const look = await t.value(() => ({
      status: document.getElementById('status-text').textContent,
      dot: document.getElementById('status-dot').className,
      orderBarHidden: document.getElementById('order-bar').classList.contains('hidden'),
      metrics: [...document.querySelectorAll('.metric-value')].map((e) => e.textContent),
      splash: getComputedStyle(document.getElementById('hotkey-splash')).display,
      hidden: ['account-select', 'locate-toggle', 'locate-pane', 'locate-quote', 'config-modal']
        .filter((id) => getComputedStyle(document.getElementById(id)).display !== 'none'),
      footer: document.getElementById('hotkeys').textContent,
      theme: document.documentElement.getAttribute('data-theme'),
    }));
    assert.deepEqual(look, {
      status: 'Disconnected', dot: 'disconnected', orderBarHidden: true, metrics: ['--', '--', '--', '--', '--'],
      splash: 'flex', hidden: [],
      footer: '?: hotkeys | esc: config | c/d: connect/disconnect | b/s: buy/sell | l: locate | r: refresh | t: theme',
      theme: null,
    });
  } finally {
    await t.close();
  }
});

test('an inline script without a matching hash does not run', async () => {
  const t = await openPage();
  try {
    const ran = await t.value(() => new Promise((resolve) => {
      window.__injected = false;
      const s = document.createElement('script');
      s.textContent = 'window.__injected = true;';
      document.body.appendChild(s);
      setTimeout(() => resolve(window.__injected), 0);
      queueMicrotask(() => resolve(window.__injected));
    }));
    assert.equal(ran, false);
  } finally {
    await t.close();
  }
});

test('t cycles the five themes, saves each name and reports its label', async () => {
  const t = await openPage();
  try {
    const seen = [];
    for (let i = 0; i < 5; i++) {
      await t.key('t');
      seen.push([await t.value(() => document.documentElement.getAttribute('data-theme')), await t.text('#ob-status')]);
    }
    assert.deepEqual(seen, [
      ['terminal', 'Theme: Terminal Green'], ['cyberpunk', 'Theme: Neon Cyberpunk'], ['blood', 'Theme: Blood Red'],
      ['metal', 'Theme: Metal'], [null, 'Theme: Default'],
    ]);
    assert.deepEqual((await t.calls('save_theme')).map((c) => c.args.theme),
      ['terminal', 'cyberpunk', 'blood', 'metal', 'default']);
  } finally {
    await t.close();
  }
});

test('a stored theme outside the five is applied as it stands and t goes on to terminal', async () => {
  const t = await openPage({ answers: { get_config: { value: fx.config({ theme: 'sepia' }) } } });
  try {
    assert.equal(await t.value(() => document.documentElement.getAttribute('data-theme')), 'sepia');
    const bg = await t.value(() => getComputedStyle(document.documentElement).getPropertyValue('--bg-primary').trim());
    assert.equal(bg, '#0d0d0d');
    await t.key('t');
    assert.equal(await t.value(() => document.documentElement.getAttribute('data-theme')), 'terminal');
  } finally {
    await t.close();
  }
});

test('fmt and td', async () => {
  const t = await openPage();
  try {
    const out = await t.value(() => [fmt(null), fmt(undefined), fmt({}.missing), fmt(0), fmt(12.5), fmt(1234567.891)]);
    assert.deepEqual(out, ['--', '--', '--', '0.00', '12.50', '1234567.89']);
    const cell = await t.value(() => {
      const row = document.createElement('tr');
      const c = td(row, '<b>x</b>', 'num');
      return { text: c.textContent, children: c.children.length, cls: c.className, inRow: row.lastChild === c };
    });
    assert.deepEqual(cell, { text: '<b>x</b>', children: 0, cls: 'num', inRow: true });
  } finally {
    await t.close();
  }
});

test('the trading selects are drawn by the page; the password button draws its icon without a font', async () => {
  const t = await openPage();
  try {
    const look = await t.value(() => {
      const css = (id) => getComputedStyle(document.getElementById(id));
      const toggle = document.getElementById('cfg-pass-toggle');
      const icon = toggle.querySelector('svg');
      return {
        appearance: ['account-select', 'ob-type', 'ob-tif', 'loc-dest', 'cfg-broker'].map((id) => css(id).appearance),
        background: ['account-select', 'ob-type', 'ob-tif', 'loc-dest'].map((id) => css(id).backgroundColor),
        toggleText: toggle.textContent,
        iconColour: icon && getComputedStyle(icon).color,
      };
    });
    assert.deepEqual(look, {
      appearance: ['none', 'none', 'none', 'none', 'auto'],
      background: Array(4).fill('rgb(13, 13, 13)'),
      toggleText: '',
      iconColour: 'rgb(153, 153, 153)',
    });
  } finally {
    await t.close();
  }
});

const TABLES = { 'orders-table': 'ORDER_COLUMNS', 'positions-table': 'POSITION_COLUMNS', 'locate-table': 'LOCATE_COLUMNS' };

test('each table head is its column list', async () => {
  const t = await openPage();
  try {
    const heads = await t.value((tables) => {
      const lists = { ORDER_COLUMNS, POSITION_COLUMNS, LOCATE_COLUMNS };
      return Object.entries(tables).map(([id, list]) => ({
        id,
        page: [...document.querySelectorAll('#' + id + ' thead th')].map((th) => [th.textContent, th.className]),
        columns: lists[list].map((column) => [column.head, column.className || '']),
      }));
    }, TABLES);
    for (const { id, page, columns } of heads) assert.deepEqual(page, columns, id);
  } finally {
    await t.close();
  }
});

// Records whose empty members send the texts to their fallbacks.
const RECORDS = {
  ORDER_COLUMNS: [
    fx.fill('1', 'A', 'BUY', 'OPENING', 10, 10, '2024-01-02T14:01:00Z'),
    fx.fill('2', 'A', 'SELL', 'CLOSING', 10, 11, '2024-01-02T14:02:00Z'),
    fx.order({ orderChainId: '3', issueTime: '2024-01-02T14:03:00Z' }),
    fx.order({ orderId: 'O4', type: null }),
  ],
  POSITION_COLUMNS: [fx.position('AAPL', 100), fx.position(null, null, { cost: null, costBasis: null })],
  LOCATE_COLUMNS: [fx.locate('L1', 'GME', 'QUOTED', {}), fx.locate('L2', null, 'FAILED', null, { requestedQuantity: null })],
};

test('a column reads only the fields it declares; the orders table only its view keys and the legs', async () => {
  const t = await openPage();
  try {
    const undeclared = await t.value((records) => {
      const lists = { ORDER_COLUMNS, POSITION_COLUMNS, LOCATE_COLUMNS };
      const reading = (record, seen) => new Proxy(record, {
        get(target, key, receiver) {
          if (typeof key === 'string') seen.add(key);
          return Reflect.get(target, key, receiver);
        },
      });
      const found = [];
      for (const [list, items] of Object.entries(records)) {
        for (const column of lists[list]) {
          const seen = new Set();
          for (const record of items) {
            // The row's own figures as the table works them out.
            const row = list === 'ORDER_COLUMNS' ? orderRowSpec(record, new Map()) : {};
            column.text(reading(record, seen), row);
            if (column.classOf) column.classOf(reading(record, seen), row);
          }
          for (const field of seen) if (!column.reads.includes(field)) found.push(list + ' ' + column.head + ' reads ' + field);
        }
      }
      // The whole table: history keys, order on screen, P&L, rows and views.
      const seen = new Set();
      updateOrders(records.ORDER_COLUMNS.map((record) => reading(record, seen)));
      for (const field of seen) if (!ORDER_VIEW_KEYS.includes(field) && field !== 'legs') found.push('the orders table reads ' + field);
      return found;
    }, RECORDS);
    assert.deepEqual(undeclared, []);
  } finally {
    await t.close();
  }
});
