// The real executable on a session bus where the Secret Service owns its
// name and never answers (a keyring stuck on a prompt, a hung daemon): each
// call to it would wait the bus's 25 s. Without settings and with TWS
// settings the store is never asked; with DXtrade settings the page's start
// and the settings dialog come without the user name, long before that.
// Runs under scripts/with-display; every wait is bounded, every process ended by its pid.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const BINARY = process.env.QMX_EXECUTABLE;
const SILENT_STORE = process.env.QMX_SILENT_SECRET_SERVICE;
const SHOTS = process.env.QMX_SCREENSHOT_DIR || mkdtempSync(join(tmpdir(), 'qmx-shots-'));
const { until, startSession } = createRequire(import.meta.url)('./webdriver_session.cjs');
const ESCAPE = '\uE00C';

// Well inside the store's 25 s a call, well above a start on a loaded machine.
const PROMPTLY_MS = 10000;

let store, address, dir;
const storeCalls = [];

before(async () => {
  assert.ok(BINARY, 'QMX_EXECUTABLE names the test build of quillmex');
  assert.ok(SILENT_STORE, 'QMX_SILENT_SECRET_SERVICE names the silent store');
  dir = mkdtempSync(join(tmpdir(), 'qmx-silent-store-'));
  store = spawn(SILENT_STORE, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  let pending = '';
  store.stdout.on('data', (chunk) => {
    pending += chunk;
    for (let nl = pending.indexOf('\n'); nl >= 0; nl = pending.indexOf('\n')) {
      const line = pending.slice(0, nl);
      pending = pending.slice(nl + 1);
      if (address === undefined) address = line;
      else storeCalls.push(line);
    }
  });
  await until('the silent store on its bus', async () => address !== undefined, 10000);
});

after(() => {
  if (store) {
    store.stdin.end();
    store.kill('SIGTERM');
  }
  if (dir) rmSync(dir, { recursive: true, force: true });
});

// A window on the silent store's bus with `settings` (none when empty); the
// calls the store got while it ran.
async function withWindow(name, settings, use) {
  const appdata = join(dir, name);
  mkdirSync(join(appdata, 'quillmex'), { recursive: true });
  if (settings) writeFileSync(join(appdata, 'quillmex', 'config.toml'), settings, { mode: 0o600 });
  const callsBefore = storeCalls.length;
  const wd = await startSession(BINARY, { APPDATA: appdata, DBUS_SESSION_BUS_ADDRESS: address });
  try {
    await use(wd);
  } finally {
    await wd.end();
  }
  return storeCalls.slice(callsBefore);
}

// The page's start: its splash, promptly once the page script runs, and a painted window.
async function pageStarts(wd, shot) {
  await until('the page script', () => wd.sync("return typeof splashOpen === 'boolean'"), 30000);
  await until('the page start (its splash)', () => wd.sync('return splashOpen === true'), PROMPTLY_MS);
  const file = join(SHOTS, shot);
  await until('a painted window', async () => {
    execFileSync('import', ['-window', 'root', '-crop', '1000x620+0+0', file]);
    return Number(execFileSync('convert', [file, '-format', '%k', 'info:'], { encoding: 'utf8' })) > 16;
  }, PROMPTLY_MS);
  return wd.sync("return [...document.querySelectorAll('#splash-trade-keys .splash-row')].map(r => r.textContent)");
}

const HOTKEY = '\n[[hotkeys]]\nkey = "F1"\naction = "market_buy"\nquantity = 100\n';

test('without a settings file the page starts and the store is never asked', async () => {
  let rows;
  const calls = await withWindow('none', '', async (wd) => {
    rows = await pageStarts(wd, 'real-store-never-answers.png');
  });
  assert.deepEqual(rows, ['No hotkeys configured']);
  assert.deepEqual(calls, []);
});

test('with TWS settings the page starts with its keys and the store is never asked', async () => {
  let rows;
  const calls = await withWindow('tws', '[broker]\nbroker_type = "ibkr"\nbase_url = ""\ngateway_address = "127.0.0.1:9"\n' + HOTKEY,
    async (wd) => {
      rows = await pageStarts(wd, 'real-store-never-answers-tws.png');
    });
  assert.deepEqual(rows, ['F1Market Buy (100)']);
  assert.deepEqual(calls, []);
});

test('with DXtrade settings the splash and the settings dialog come without the user name', async () => {
  const calls = await withWindow('dxtrade', '[broker]\nbroker_type = "dxtrade"\nbase_url = "https://dx.example"\n' + HOTKEY,
    async (wd) => {
      assert.deepEqual(await pageStarts(wd, 'real-store-never-answers-dxtrade.png'), ['F1Market Buy (100)']);
      await wd.sync('dismissSplash()');
      await until('the splash to close', () => wd.sync('return splashOpen === false'), 5000);
      await wd.call('POST', `/session/${wd.id}/actions`, {
        actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: ESCAPE }, { type: 'keyUp', value: ESCAPE }] }],
      });
      await until('the settings dialog', () => wd.sync(
        "return configModalOpen && document.getElementById('config-modal').style.display !== 'none'"), PROMPTLY_MS);
      assert.deepEqual(await wd.sync("return [document.getElementById('cfg-url').value, document.getElementById('cfg-user').value]"),
        ['https://dx.example', '']);
    });
  // The store was asked, and given up on: the window did not wait for it.
  assert.ok(calls.length > 0);
});
