'use strict';
// One Chromium for all the page test files, so each file does not start its own:
//   node browser_server.js start <file>   starts it and returns once its address is in <file>
//   node browser_server.js stop <file>    ends it and removes <file>
// The harness connects to the address in QMX_BROWSER_ENDPOINT when that is set; every test
// still opens its own browser context, so tests share no page, storage or route.

const fs = require('node:fs');
const { spawn } = require('node:child_process');

const START_WAIT_MS = 120 * 1000;
// A server whose stop never came (ctest interrupted) ends by itself.
const LIFETIME_MS = 90 * 60 * 1000;

async function serve(file) {
  const { launchOptions } = require('./harness');
  const { chromium } = require('playwright-core');
  const server = await chromium.launchServer(launchOptions());
  let ending = false;
  const end = async () => {
    if (ending) return;
    ending = true;
    await server.close().catch(() => {});
    process.exit(0);
  };
  process.on('SIGTERM', end);
  process.on('SIGINT', end);
  server.on('close', () => process.exit(0));
  setTimeout(end, LIFETIME_MS).unref();
  // Gone file, gone server: a removed build folder leaves nothing running.
  setInterval(() => { if (!fs.existsSync(file)) end(); }, 2000);
  fs.writeFileSync(file + '.tmp', JSON.stringify({ endpoint: server.wsEndpoint(), pid: process.pid }));
  fs.renameSync(file + '.tmp', file);
}

async function start(file) {
  fs.rmSync(file, { force: true });
  const log = fs.openSync(file + '.log', 'w');
  const child = spawn(process.execPath, [__filename, 'serve', file], { detached: true, stdio: ['ignore', log, log] });
  let exited = null;
  child.on('exit', (code, signal) => { exited = signal || code; });
  child.unref();
  const until = Date.now() + START_WAIT_MS;
  while (!fs.existsSync(file)) {
    if (exited !== null || Date.now() > until) {
      if (exited === null) child.kill('SIGKILL');
      process.stderr.write(fs.readFileSync(file + '.log', 'utf8'));
      throw new Error(exited !== null ? 'the browser server ended (' + exited + ')' : 'the browser server did not start');
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

async function stop(file) {
  if (!fs.existsSync(file)) return;
  const { pid } = JSON.parse(fs.readFileSync(file, 'utf8'));
  fs.rmSync(file, { force: true });
  try {
    process.kill(pid, 'SIGTERM');
  } catch {
    return;
  }
  const until = Date.now() + 30 * 1000;
  for (;;) {
    try {
      process.kill(pid, 0);
    } catch {
      return;
    }
    if (Date.now() > until) {
      process.kill(pid, 'SIGKILL');
      return;
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

const [verb, file] = process.argv.slice(2);
const verbs = { serve, start, stop };
if (!verbs[verb] || !file) {
  process.stderr.write('usage: browser_server.js start|stop <file>\n');
  process.exit(2);
}
verbs[verb](file).catch((e) => {
  process.stderr.write(String(e && e.stack ? e.stack : e) + '\n');
  process.exit(1);
});
