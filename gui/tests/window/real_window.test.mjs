// The real executable driven through WebKitWebDriver on the private display
// (run through scripts/with-display). Every wait is bounded; the driver is
// ended by its pid.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { mkdtempSync, writeFileSync, mkdirSync, readFileSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const BINARY = process.env.QMX_EXECUTABLE;
const TITLE = 'quillmex v0.9.137 (f9f35c45)';
const SHOTS = process.env.QMX_SCREENSHOT_DIR || mkdtempSync(join(tmpdir(), 'qmx-shots-'));

const { freePort, until, startSession } = createRequire(import.meta.url)('./webdriver_session.cjs');

let wd, session;
const call = (...a) => wd.call(...a);
const sync = (...a) => wd.sync(...a);
const async_ = (...a) => wd.async(...a);

before(async () => {
  assert.ok(BINARY, 'QMX_EXECUTABLE names the test build of quillmex');
  const appdata = mkdtempSync(join(tmpdir(), 'qmx-appdata-'));
  mkdirSync(join(appdata, 'quillmex'));
  wd = await startSession(BINARY, { APPDATA: appdata });
  session = wd.id;
  const created = wd.created;
  assert.ok(session, 'a session: ' + JSON.stringify(created));
  assert.equal(created.capabilities.browserName, 'quillmex');
});

after(async () => {
  if (wd) await wd.end();
});

test('the window is titled after setup and keeps its size limits', async () => {
  const tree = await until('the titled window', async () => {
    const t = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
    return t.includes(`"${TITLE}"`) ? t : undefined;
  });
  assert.match(tree, new RegExp(`"${TITLE.replace(/[()]/g, '\\$&')}".* 1000x620\\+`));
  const hints = execFileSync('xprop', ['-name', TITLE, 'WM_NORMAL_HINTS'], { encoding: 'utf8' });
  assert.match(hints, /program specified minimum size: 900 by 500/);
  const rect = await call('POST', `/session/${session}/window/rect`, { width: 700, height: 400 });
  assert.deepEqual([rect.width, rect.height], [900, 500]);
  const grown = await call('POST', `/session/${session}/window/rect`, { width: 1100, height: 700 });
  assert.deepEqual([grown.width, grown.height], [1100, 700]);
  await call('POST', `/session/${session}/window/rect`, { width: 1000, height: 620 });
});

test('the embedded page loads and its hashed inline script asks the bridge for the version', async () => {
  assert.equal(await call('GET', `/session/${session}/url`), 'quillmex://app/index.html');
  const badge = await until('the version badge', () => sync("return document.getElementById('version-badge').textContent"));
  assert.equal(badge, 'v0.9.137 (f9f35c45)');
  const shot = await call('GET', `/session/${session}/screenshot`);
  writeFileSync(join(SHOTS, 'real-window.png'), Buffer.from(shot, 'base64'));
});

test('an inline script without a matching hash does not run', async () => {
  const ran = await async_(`const done = arguments[0];
    window.__rogue = 'no';
    const s = document.createElement('script');
    s.textContent = "window.__rogue = 'ran'";
    document.body.appendChild(s);
    setTimeout(() => done(window.__rogue), 100);`);
  assert.equal(ran, 'no');
});

test('the bridge answers get_version and rejects an unknown command with plain text', async () => {
  const out = await async_(`const done = arguments[0];
    const q = window.quillmex;
    Promise.all([
      q.invoke('get_version'),
      q.invoke('open_devtools').then(() => 'resolved', e => typeof e + ':' + e),
      q.invoke('plugin:window|set_size', { width: 10, height: 10 }).then(() => 'resolved', e => typeof e + ':' + e),
    ]).then(done, e => done('failed: ' + e));`);
  assert.deepEqual(out, ['0.9.137 (f9f35c45)', 'string:Command open_devtools not found',
    'string:Command plugin:window|set_size not found']);
});

test('an event reaches the page', async () => {
  const payload = await async_(`const done = arguments[0];
    window.quillmex.listen('connection-status', e => done(e.payload));
    window.quillmex.invoke('disconnect');`);
  assert.deepEqual(payload, { connected: false, account: null, status: 'Disconnected' });
  assert.equal(await sync("return document.getElementById('status-text').textContent"), 'Disconnected');
});

// Every process started below pid, with its name and environment, read from /proc.
function processesUnder(pid) {
  const all = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      all.push({ pid: Number(entry), name: stat.slice(stat.indexOf('(') + 1, close),
        parent: Number(stat.slice(close + 2).split(' ')[1]),
        env: readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0') });
    } catch { /* ended meanwhile */ }
  }
  const under = new Set([pid]);
  for (let grew = true; grew;) {
    grew = false;
    for (const p of all) if (!under.has(p.pid) && under.has(p.parent)) { under.add(p.pid); grew = true; }
  }
  return all.filter((p) => p.pid !== pid && under.has(p.pid));
}

// Young-only collections kept each picture's objects until a full one, tens
// of MiB later; the setting has to get through the sandbox's launcher.
test("the page's script engine collects its whole heap", () => {
  const pages = processesUnder(wd.driver.pid).filter((p) => p.name.startsWith('WebKitWebProces'));
  assert.equal(pages.length, 1, JSON.stringify(pages.map((p) => p.name)));
  assert.ok(pages[0].env.includes('JSC_useGenerationalGC=false'),
    'JSC options in ' + pages[0].env.filter((v) => v.startsWith('JSC_')));
});

test('navigation away from the page is refused', async () => {
  const port = await freePort();
  await call('POST', `/session/${session}/url`, { url: `http://127.0.0.1:${port}/` }, 4000).catch(() => {});
  assert.equal(await call('GET', `/session/${session}/url`), 'quillmex://app/index.html');
  assert.equal(await sync("return window.open('quillmex://app/index.html') === null"), true);
});
