// The real window's ways out (its close and SIGTERM) with the journal held up
// at that moment: the program ends only once every order it showed is in
// orders.db. Run through scripts/with-display; every wait is bounded.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { createInterface } from 'node:readline';
import { mkdtempSync, mkdirSync, writeFileSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const BINARY = process.env.QMX_EXECUTABLE;
const HOLD = process.env.QMX_JOURNAL_HOLD;
const ORDERS = 300;
// Longer than any fixed wait an exit might put on the journal before leaving it behind.
const HELD_AFTER_EXIT_MS = 7000;

const { until, startSession } = createRequire(import.meta.url)('./webdriver_session.cjs');

// The fake TWS and the database holder, answering one line per command.
function startHold(db) {
  const child = spawn(HOLD, [db, String(ORDERS)], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  const waiting = [];
  createInterface({ input: child.stdout }).on('line', (l) => {
    if (waiting.length) waiting.shift()(l);
    else lines.push(l);
  });
  const next = () => new Promise((resolve, reject) => {
    if (lines.length) return resolve(lines.shift());
    const timer = setTimeout(() => reject(new Error('journal_hold did not answer')), 20000);
    waiting.push((l) => { clearTimeout(timer); resolve(l); });
  });
  return {
    next,
    ask: async (command) => { child.stdin.write(command + '\n'); return next(); },
    end: () => { child.stdin.end(); child.kill('SIGTERM'); },
  };
}

// The window process the driver started: the one with our settings folder.
function windowPid(appdata) {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const env = readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
      const exe = readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0')[0];
      if (exe === BINARY && env.includes(`APPDATA=${appdata}`)) return Number(entry);
    } catch { /* gone or not ours */ }
  }
  return undefined;
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return !readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].startsWith('Z');
  } catch {
    return false;
  }
}

async function exitWith(leave) {
  const appdata = mkdtempSync(join(tmpdir(), 'qmx-exit-'));
  mkdirSync(join(appdata, 'quillmex'));
  const hold = startHold(join(appdata, 'quillmex', 'orders.db'));
  let wd;
  try {
    const address = (await hold.next()).replace(/^address /, '');
    writeFileSync(join(appdata, 'quillmex', 'config.toml'),
      `[broker]\nbroker_type = "ibkr"\nbase_url = ""\ngateway_address = "${address}"\nclient_id = 50\n\n[account]\nid = "DU111"\n`);
    wd = await startSession(BINARY, { APPDATA: appdata });
    const pid = await until('the window process', async () => windowPid(appdata), 10000);
    const connected = await wd.async(`const done = arguments[0];
      window.quillmex.invoke('connect').then(() => done('ok'), (e) => done('failed: ' + e));`);
    assert.equal(connected, 'ok');
    // Shown on the page, so handed to the journal, which cannot write yet.
    await until('every order on the page',
      () => wd.sync("return document.getElementById('ord-count').textContent === arguments[0]", [String(ORDERS)]));
    await leave(wd, pid);
    const heldUntil = Date.now() + HELD_AFTER_EXIT_MS;
    while (Date.now() < heldUntil && alive(pid)) await new Promise((r) => setTimeout(r, 100));
    assert.ok(alive(pid), 'the window waits for its journal instead of leaving its orders behind');
    assert.equal(await hold.ask('release'), 'released');
    await until('the window to end', async () => !alive(pid), 60000);
    assert.equal(await hold.ask('count'), `count ${ORDERS}`);
  } finally {
    if (wd) await wd.end();
    hold.end();
    rmSync(appdata, { recursive: true, force: true });
  }
}

test('closing the window writes every order before the program ends', async () => {
  assert.ok(BINARY && HOLD, 'QMX_EXECUTABLE and QMX_JOURNAL_HOLD name the programs');
  await exitWith(async (wd) => {
    // The page's own close, as the window's close button ends it.
    wd.async(`window.quillmex.invoke('close_window'); arguments[0]('sent');`).catch(() => {});
  });
});

test('SIGTERM writes every order before the program ends', async () => {
  await exitWith(async (_wd, pid) => process.kill(pid, 'SIGTERM'));
});
