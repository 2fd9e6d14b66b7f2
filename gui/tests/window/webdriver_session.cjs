'use strict';
// A WebKitWebDriver session on the real executable, for the real-window tests:
// starts the driver on a free loopback port, opens a session on the binary,
// and ends both by pid. Every request and wait is bounded.

const { spawn } = require('node:child_process');
const { createServer } = require('node:net');

function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

async function until(what, check, ms = 30000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const v = await check().catch(() => undefined);
    if (v) return v;
    if (Date.now() > deadline) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// env: extra environment for the driver (and so the program it starts).
async function startSession(binary, env = {}) {
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const driver = spawn('WebKitWebDriver', ['--host=127.0.0.1', `--port=${port}`], {
    env: { ...process.env, QUILLMEX_TEST_AUTOMATION: '1', ...env },
    stdio: ['ignore', 'inherit', 'inherit'],
  });
  const s = { base, driver, id: undefined };
  s.call = async (method, route, body, ms = 30000) => {
    const res = await fetch(base + route, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(ms),
    });
    return (await res.json()).value;
  };
  s.sync = (script, args = []) => s.call('POST', `/session/${s.id}/execute/sync`, { script, args });
  s.async = (script, args = []) => s.call('POST', `/session/${s.id}/execute/async`, { script, args });
  s.end = async () => {
    if (s.id) await s.call('DELETE', `/session/${s.id}`, undefined, 10000).catch(() => {});
    driver.kill('SIGTERM');
  };
  try {
    await until('the driver', async () => (await s.call('GET', '/status', undefined, 2000)).ready);
    s.created = await s.call('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: [] } } },
    });
    s.id = s.created && s.created.sessionId;
    if (!s.id) throw new Error('no session: ' + JSON.stringify(s.created));
  } catch (e) {
    driver.kill('SIGTERM');
    throw e;
  }
  return s;
}

module.exports = { freePort, until, startSession };
