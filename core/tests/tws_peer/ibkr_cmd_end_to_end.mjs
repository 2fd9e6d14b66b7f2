// End to end: quillmex-cmd, with settings that name IBKR, trades through the
// fake TWS server: connect, the account picture, search, place, cancel,
// close half a position, switch accounts and disconnect.
// Usage: node ibkr_cmd_end_to_end.mjs <quillmex-cmd> <quillmex_tws_peer>

import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import assert from 'node:assert/strict';
import { boundedBy } from './bounded_wait.mjs';

const [CMD, PEER] = process.argv.slice(2);
const STEP_TIMEOUT_MS = 15000;
const withTimeout = boundedBy(STEP_TIMEOUT_MS);

// A child speaking JSON lines; `expect(match)` waits for a line that matches.
function jsonLines(child, name) {
  const seen = [];
  const waiters = [];
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    const value = JSON.parse(line);
    seen.push(value);
    for (const w of [...waiters]) {
      if (w.match(value)) {
        waiters.splice(waiters.indexOf(w), 1);
        w.resolve(value);
      }
    }
  });
  const expect = (match, what) => {
    const earlier = seen.find(match);
    if (earlier) {
      seen.splice(seen.indexOf(earlier), 1);
      return Promise.resolve(earlier);
    }
    return withTimeout(new Promise((resolve) => waiters.push({
      match: (v) => {
        if (!match(v)) return false;
        seen.splice(seen.indexOf(v), 1);
        return true;
      },
      resolve,
    })), name + ': ' + what);
  };
  return { expect, seen };
}

const fake = spawn(PEER, ['177'], { stdio: ['pipe', 'pipe', 'inherit'] });
const fakeLines = jsonLines(fake, 'fake');
const { port } = await fakeLines.expect((v) => 'port' in v, 'port');

const home = mkdtempSync(path.join(tmpdir(), 'qmx-ibkr-e2e-'));
const appData = path.join(home, 'appdata');
mkdirSync(path.join(appData, 'quillmex'), { recursive: true });
writeFileSync(path.join(appData, 'quillmex', 'config.toml'), [
  '[broker]',
  'broker_type = "ibkr"',
  'base_url = ""',
  `gateway_address = "127.0.0.1:${port}"`,
  'client_id = 50',
  '',
  '[account]',
  'id = "DU111"',
  '',
].join('\n'));

const cmd = spawn(CMD, [], {
  stdio: ['pipe', 'pipe', 'inherit'],
  env: {
    PATH: process.env.PATH, HOME: home, APPDATA: appData, LANG: 'C.UTF-8', TZ: 'UTC',
    XDG_CONFIG_HOME: path.join(home, 'config'), XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
    ...(process.env.ASAN_OPTIONS ? { ASAN_OPTIONS: process.env.ASAN_OPTIONS } : {}),
  },
});
const out = jsonLines(cmd, 'quillmex-cmd');
let nextId = 1;
async function call(name, args = {}) {
  const id = nextId++;
  cmd.stdin.write(JSON.stringify({ id, cmd: name, args }) + '\n');
  const answer = await out.expect((v) => v.id === id, name);
  assert.ok(!('err' in answer), name + ' failed: ' + answer.err);
  return answer.ok;
}
const stateUpdate = (match, what) => out.expect((v) => {
  if (v.event !== 'state-update') return false;
  if (process.env.QMX_E2E_TRACE) console.error(JSON.stringify(v.payload).slice(0, 400));
  return match(v.payload.state);
}, 'state-update ' + what);

try {
  await call('connect');
  const answer = await call('get_state');
  assert.equal(answer.connected, true);
  assert.equal(answer.account, 'DU111');
  const picture = answer.state;
  assert.equal(picture.current_account.id, 'DU111');
  assert.deepEqual(picture.accounts.map((a) => a.id), ['DU111', 'DU222']);
  assert.deepEqual(picture.positions.map((p) => [p.symbol, p.quantity]), [['AAPL', 100], ['SHRT', -50]]);
  assert.ok(picture.orders.some((o) => o.orderId === '7'));
  assert.equal(picture.metrics.netLiquidation, 1500);

  await call('search_symbol', { query: 'AAPL' });

  assert.equal(await call('place_order', {
    symbol: 'AAPL', side: 'BUY', orderType: 'LIMIT', quantity: 10, price: 150.25, tif: 'DAY',
  }), 'Order 100 submitted');
  await stateUpdate((s) => s.orders.some((o) => o.orderId === '100' && o.status === 'WORKING'), 'order 100 working');

  assert.equal(await call('cancel_order', { orderChainId: '100' }), 'Order 100 cancelled');
  await stateUpdate((s) => s.orders.some((o) => o.orderId === '100' && o.status === 'CANCELLED'),
    'order 100 cancelled');

  const closed = await call('close_symbol_position', { symbol: 'AAPL', fraction: 0.5 });
  assert.equal(closed, 'Order 101 submitted');

  await call('switch_account', { accountId: 'DU222' });
  await stateUpdate((s) => s.current_account?.id === 'DU222' &&
    s.positions.length === 1 && s.positions[0].symbol === 'MSFT', 'picture of DU222');

  await call('disconnect');
  cmd.stdin.end();
  await withTimeout(new Promise((resolve) => cmd.on('exit', resolve)), 'quillmex-cmd exit');

  fake.stdin.write('frames\n');
  const { frames, fixture_errors: fixtureErrors } = await fakeLines.expect((v) => 'frames' in v, 'frames');
  assert.deepEqual(fixtureErrors, []);
  const orders = frames.filter((f) => f.fields[0] === '3').map((f) => f.fields);
  assert.equal(orders.length, 2);
  assert.deepEqual([orders[0][3], orders[0][16], orders[0][17], orders[0][18], orders[0][19], orders[0][23]],
    ['AAPL', 'BUY', '10', 'LMT', '150.25', 'DU111']);
  assert.deepEqual([orders[1][3], orders[1][16], orders[1][17]], ['AAPL', 'SELL', '50']);
  console.log('quillmex-cmd traded through the fake TWS: ok');
} catch (e) {
  console.error(e);
  process.exitCode = 1;
} finally {
  cmd.kill();
  fake.stdin.end('quit\n');
  rmSync(home, { recursive: true, force: true });
}
