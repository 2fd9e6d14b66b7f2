'use strict';
// What the tests of the page in the real window share: the fake DXtrade server process and
// its command line, real keys and clicks through the driver, the window's size, and the
// display's own pixels. Every wait is bounded.

const { spawn, execFileSync } = require('node:child_process');
const { createInterface } = require('node:readline');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { until } = require('./webdriver_session.cjs');

// The driver's names of the keys the tests press.
const KEY = { SHIFT: '\uE008', CONTROL: '\uE009', TAB: '\uE004', ENTER: '\uE007', ESCAPE: '\uE00C', DOWN: '\uE015' };

// Where the screenshots go. A clean build tree has no screenshot folder until some test makes one.
function screenshotFolder() {
  const folder = process.env.QMX_SCREENSHOT_DIR || fs.mkdtempSync(path.join(os.tmpdir(), 'qmx-shots-'));
  fs.mkdirSync(folder, { recursive: true });
  return folder;
}

// The fake broker process: its base URL, and one command answered by one line.
async function startBroker(binary) {
  const child = spawn(binary, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const first = await new Promise((resolve) => lines.once('line', resolve));
  const url = first.replace(/^base_url /, '');
  assert.match(url, /^http:\/\/127\.0\.0\.1:\d+$/);
  // One command at a time: each answer is the next line.
  let last = Promise.resolve();
  const askNow = (command) => new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('fake broker did not answer ' + command)), 30000);
    lines.once('line', (line) => {
      clearTimeout(timer);
      resolve(line);
    });
    child.stdin.write(command + '\n');
  });
  const ask = (command) => {
    const answer = last.then(() => askNow(command));
    last = answer.catch(() => {});
    return answer;
  };
  const end = () => {
    child.stdin.end('quit\n');
    child.kill('SIGTERM');
  };
  return { url, ask, end };
}

// The page of a driver session: scripts, real keys and clicks, frames, size and pixels.
function windowPage(wd) {
  const call = (...a) => wd.call(...a);
  const route = (tail) => `/session/${wd.id}/${tail}`;
  const sync = (script, args = []) => call('POST', route('execute/sync'), { script, args });
  // Pressed in order, released in the reverse order.
  const keys = async (...sequence) => {
    const actions = [];
    for (const k of sequence) actions.push({ type: 'keyDown', value: k });
    for (const k of sequence.slice().reverse()) actions.push({ type: 'keyUp', value: k });
    await call('POST', route('actions'), { actions: [{ type: 'key', id: 'keyboard', actions }] });
  };
  // A left click at a point of the viewport; the pointer then rests in a corner out of the way.
  const clickAt = (x, y) => call('POST', route('actions'), { actions: [{
    type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
    actions: [
      { type: 'pointerMove', origin: 'viewport', x: Math.round(x), y: Math.round(y), duration: 0 },
      { type: 'pointerDown', button: 0 }, { type: 'pause', duration: 50 }, { type: 'pointerUp', button: 0 },
      { type: 'pointerMove', origin: 'viewport', x: 5, y: 5, duration: 0 },
    ],
  }] });
  // After two rendering updates of the page.
  const framesLater = () => call('POST', route('execute/async'), {
    script: 'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));', args: [],
  });
  // The display's own pixels: the driver's /screenshot was seen answering a frame from
  // several steps back, while the display showed the page as it was. Polled until the
  // window shows more than its blank background.
  const screenshot = async (file, width, height) => {
    await framesLater();
    await until('a painted window', async () => {
      await new Promise((r) => setTimeout(r, 300));
      execFileSync('import', ['-window', 'root', '-crop', `${width}x${height}+0+0`, file]);
      return Number(execFileSync('convert', [file, '-format', '%k', 'info:'], { encoding: 'utf8' })) > 16;
    }, 10000);
  };
  // The window's inner size, set through the driver and corrected by what the frame takes.
  const resize = async (width, height) => {
    let [w, h] = [width, height];
    for (let i = 0; i < 3; i++) {
      await call('POST', route('window/rect'), { width: w, height: h });
      const inner = await until('the window resized', async () => {
        await new Promise((r) => setTimeout(r, 200));
        return sync('return [window.innerWidth, window.innerHeight]');
      }, 10000);
      if (inner[0] === width && inner[1] === height) return;
      [w, h] = [w + width - inner[0], h + height - inner[1]];
    }
    assert.deepEqual(await sync('return [window.innerWidth, window.innerHeight]'), [width, height]);
  };
  const rects = (ids) => sync(`return arguments[0].map((id) => {
    const r = document.getElementById(id).getBoundingClientRect();
    return { id, x: r.x, y: r.y, width: r.width, height: r.height };
  })`, [ids]);
  return { call, sync, keys, clickAt, framesLater, screenshot, resize, rects };
}

// A screenshot's pixels: its size, and the RGB bytes of a point.
function pixelsOf(file) {
  const [w, h] = execFileSync('identify', ['-format', '%w %h', file], { encoding: 'utf8' }).split(' ').map(Number);
  const data = execFileSync('convert', [file, '-depth', '8', 'rgb:-'], { maxBuffer: 64 * 1024 * 1024 });
  return { w, h, data, at: (x, y) => data.subarray((y * w + x) * 3, (y * w + x) * 3 + 3) };
}

module.exports = { KEY, screenshotFolder, startBroker, windowPage, pixelsOf };
