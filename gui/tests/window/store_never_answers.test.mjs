// The real executable on a session bus whose Secret Service never comes to
// answer: the bus starts it on the first call and waits, and the caller waits
// with it until its own call times out (25 s). Without a settings file the
// window draws and the page's start completes long before that.
// Runs under scripts/with-display; every wait is bounded, every process ended by its pid.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { mkdtempSync, mkdirSync, writeFileSync, readdirSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const BINARY = process.env.QMX_EXECUTABLE;
const SHOTS = process.env.QMX_SCREENSHOT_DIR || mkdtempSync(join(tmpdir(), 'qmx-shots-'));
const { until, startSession } = createRequire(import.meta.url)('./webdriver_session.cjs');

// Well inside the store's own 25 s, well above a start on a loaded machine.
const PROMPTLY_MS = 15000;

let dir, bus, wd;

// The services the bus started: it tells each the bus's address, which names our folder.
function startedByTheBus() {
  return readdirSync('/proc').filter((n) => /^\d+$/.test(n)).filter((n) => {
    try {
      return readFileSync(`/proc/${n}/environ`, 'utf8').split('\0').some((v) => v.startsWith('DBUS_STARTER_ADDRESS=') && v.includes(dir));
    } catch {
      return false;
    }
  }).map(Number);
}

before(async () => {
  assert.ok(BINARY, 'QMX_EXECUTABLE names the test build of quillmex');
  dir = mkdtempSync(join(tmpdir(), 'qmx-silent-bus-'));
  mkdirSync(join(dir, 'services'));
  // Started on demand, it never takes the name: every call to it waits.
  writeFileSync(join(dir, 'services', 'org.freedesktop.secrets.service'),
    '[D-BUS Service]\nName=org.freedesktop.secrets\nExec=/bin/sleep 600\n');
  writeFileSync(join(dir, 'bus.conf'), `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=${dir}/bus</listen>
  <auth>EXTERNAL</auth>
  <servicedir>${dir}/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
  <limit name="service_start_timeout">600000</limit>
</busconfig>
`);
  bus = spawn('dbus-daemon', ['--config-file=' + join(dir, 'bus.conf'), '--nofork'], { stdio: 'ignore' });
  const socket = join(dir, 'bus');
  await until('the bus', async () => existsSync(socket), 10000);
  const address = 'unix:path=' + socket;
  const appdata = mkdtempSync(join(dir, 'appdata-'));
  wd = await startSession(BINARY, { APPDATA: appdata, DBUS_SESSION_BUS_ADDRESS: address });
});

after(async () => {
  if (wd) await wd.end();
  if (bus) {
    for (const pid of startedByTheBus()) process.kill(pid, 'SIGTERM');
    bus.kill('SIGTERM');
  }
  if (dir) rmSync(dir, { recursive: true, force: true });
});

test('without a settings file the window draws and the page starts while the store never answers', async () => {
  await until('the page script', () => wd.sync("return typeof splashOpen === 'boolean'"), 30000);
  const loaded = Date.now();
  await until('the page start (its splash)', () => wd.sync('return splashOpen === true'), PROMPTLY_MS);
  assert.ok(Date.now() - loaded < PROMPTLY_MS);
  const rows = await wd.sync("return [...document.querySelectorAll('#splash-trade-keys .splash-row')].map(r => r.textContent)");
  assert.deepEqual(rows, ['No hotkeys configured']);
  const file = join(SHOTS, 'real-store-never-answers.png');
  await until('a painted window', async () => {
    execFileSync('import', ['-window', 'root', '-crop', '1000x620+0+0', file]);
    return Number(execFileSync('convert', [file, '-format', '%k', 'info:'], { encoding: 'utf8' })) > 16;
  }, PROMPTLY_MS);
});
