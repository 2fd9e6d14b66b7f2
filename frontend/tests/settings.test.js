'use strict';
// The settings dialog: what it loads, what it sends, and how it opens and closes.

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { openPage, close } = require('./harness');
const fx = require('./fixtures');

after(close);

const form = (t) => t.value(() => ({
  broker: document.getElementById('cfg-broker').value,
  url: document.getElementById('cfg-url').value,
  user: document.getElementById('cfg-user').value,
  pass: document.getElementById('cfg-pass').value,
  passType: document.getElementById('cfg-pass').type,
  account: document.getElementById('cfg-account').value,
  gateway: document.getElementById('cfg-gateway').value,
  clientId: document.getElementById('cfg-client-id').value,
  live: document.getElementById('cfg-allow-live').checked,
  dxShown: document.getElementById('cfg-dxtrade-fields').style.display !== 'none',
  ibShown: document.getElementById('cfg-ibkr-fields').style.display !== 'none',
  focus: document.activeElement.id,
}));

test('opening loads the settings; saving trims, reads the client id and sends both groups', async () => {
  const t = await openPage({ answers: {
    get_config: { value: fx.config({ broker_type: 'ibkr', client_id: 0, gateway_address: '10.0.0.2:7497', allow_live: true }) },
    save_config: [{ error: 'Failed to save credentials: locked' }, { value: null }],
  } });
  try {
    await t.key('Escape');
    assert.deepEqual(await form(t), {
      broker: 'ibkr', url: 'https://demo.example.test', user: 'trader', pass: 'pw', passType: 'password',
      account: 'ACC-1', gateway: '10.0.0.2:7497', clientId: '0', live: true, dxShown: false, ibShown: true,
      focus: '', // the hidden Broker URL field cannot hold the focus
    });
    await t.value(() => {
      const set = (id, v) => { document.getElementById(id).value = v; };
      set('cfg-url', '  https://x.test  ');
      set('cfg-user', ' bob ');
      set('cfg-pass', ' secret ');
      set('cfg-account', ' A9 ');
      set('cfg-gateway', ' 127.0.0.1:4002 ');
      set('cfg-client-id', '12.7');
    });
    // Out of the field's step and range: the dialog still sends it, the back-end judges it.
    await t.page.click('#cfg-save');
    await t.settle();
    assert.equal(await t.text('#status-text'), 'Save failed: Failed to save credentials: locked');
    assert.equal(await t.value('configModalOpen'), true);
    await t.page.focus('#cfg-user');
    await t.key('Enter');
    assert.equal(await t.text('#status-text'), 'Config saved');
    assert.equal(await t.value(() => [configModalOpen, document.getElementById('config-modal').style.display].join()), 'false,none');
    const sent = (await t.calls('save_config')).map((c) => c.args.config);
    assert.equal(sent.length, 2);
    assert.deepEqual(Object.keys(sent[1]), ['broker_type', 'base_url', 'username', 'password', 'gateway_address',
      'client_id', 'account_id', 'allow_live']);
    assert.deepEqual(sent[1], {
      broker_type: 'ibkr', base_url: 'https://x.test', username: 'bob', password: ' secret ',
      gateway_address: '127.0.0.1:4002', client_id: 12, account_id: 'A9', allow_live: true,
    });
  } finally {
    await t.close();
  }
});

test('client id field readings', async () => {
  const t = await openPage();
  try {
    const got = await t.value(() => ['', '0', '12.7', '-5', '2001'].map((v) => {
      document.getElementById('cfg-client-id').value = v;
      return readWholeNumber(document.getElementById('cfg-client-id'));
    }));
    assert.deepEqual(got, [null, 0, 12, -5, 2001]);
  } finally {
    await t.close();
  }
});

test('broker choice shows its group; Cancel keeps the edits until the next opening', async () => {
  const t = await openPage({ answers: { get_config: [{ value: fx.config() }, { value: fx.config() }, { error: 'keyring gone' }] } });
  try {
    await t.key('Escape');
    assert.deepEqual((({ dxShown, ibShown }) => ({ dxShown, ibShown }))(await form(t)), { dxShown: true, ibShown: false });
    await t.page.click('#cfg-pass-toggle');
    await t.page.selectOption('#cfg-broker', 'ibkr');
    assert.deepEqual((({ dxShown, ibShown }) => ({ dxShown, ibShown }))(await form(t)), { dxShown: false, ibShown: true });
    await t.page.click('#cfg-cancel');
    assert.equal(await t.value('configModalOpen'), false);
    assert.equal((await t.calls('save_config')).length, 0);
    // A connection reported now is named after the broker the settings hold, not the unsaved choice.
    await t.emit('connection-status', { connected: true, account: 'ACC-1', status: 'Connected' });
    assert.equal(await t.text('#status-text'), 'dxTrade');
    // A failed load still opens, with the previous values; the shown password stays shown.
    await t.key('Escape');
    const f = await form(t);
    assert.equal(f.broker, 'ibkr');
    assert.equal(f.url, 'https://demo.example.test');
    assert.equal(f.passType, 'text');
    assert.equal(await t.value('configModalOpen'), true);
  } finally {
    await t.close();
  }
});

test('saving with the field emptied sends an empty password and an empty client id as null', async () => {
  const t = await openPage();
  try {
    await t.key('Escape');
    await t.page.fill('#cfg-pass', '');
    await t.page.click('#cfg-save');
    await t.settle();
    const [sent] = (await t.calls('save_config')).map((c) => c.args.config);
    assert.equal(sent.password, '');
    assert.equal(sent.client_id, null);
    assert.equal(sent.broker_type, 'dxtrade');
    assert.equal('theme' in sent, false);
  } finally {
    await t.close();
  }
});

test('the open dialog holds the keyboard: Tab and Shift+Tab go round its own fields and buttons', async () => {
  const t = await openPage({ answers: { place_order: { value: 'ok' } } });
  try {
    await t.connect(fx.appState());
    await t.key('Escape');
    const focus = () => t.value(() => document.activeElement.id);
    const round = ['cfg-url', 'cfg-user', 'cfg-pass', 'cfg-pass-toggle', 'cfg-account', 'cfg-allow-live', 'cfg-cancel', 'cfg-save', 'cfg-broker'];
    const forward = [];
    for (let i = 0; i < round.length * 2; i++) {
      await t.key('Tab');
      forward.push(await focus());
    }
    assert.deepEqual(forward, [...round.slice(1), ...round, round[0]]);
    const back = [];
    for (let i = 0; i < round.length; i++) {
      await t.key('Shift+Tab');
      back.push(await focus());
    }
    assert.deepEqual(back, [...round].reverse());
    // A click behind the dialog cannot take the focus out of it either.
    await t.value(() => document.getElementById('ob-send').focus());
    assert.equal(await t.value(() => document.getElementById('config-modal').contains(document.activeElement)), true);
    await t.key('Enter');
    assert.deepEqual(await t.calls('place_order'), []);
  } finally {
    await t.close();
  }
});
