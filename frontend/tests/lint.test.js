'use strict';
// ESLint over frontend/ and over the joined script the build serves (eslint.config.js says
// what each is held to, among it which pane files may write which top-level names), and
// frontend/src holding only the files joined into that script.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { ESLint } = require('eslint');
const { PAGE_SOURCES, SOURCE_DIR, joinPage } = require('../join');

const ROOT = path.resolve(__dirname, '..', '..');

function report(results) {
  const lines = [];
  for (const r of results) {
    for (const m of r.messages) lines.push(`${path.relative(ROOT, r.filePath)}:${m.line}:${m.column} ${m.message} (${m.ruleId})`);
  }
  return lines.join('\n');
}

test('the page, its tests and its tooling pass the lint', async () => {
  const eslint = new ESLint({ cwd: ROOT });
  const results = await eslint.lintFiles(['frontend', 'eslint.config.js']);
  const joined = process.env.QMX_PAGE_SCRIPT ? fs.readFileSync(process.env.QMX_PAGE_SCRIPT, 'utf8') : joinPage();
  results.push(...await eslint.lintText(joined, { filePath: path.join(ROOT, 'frontend', 'main.js') }));
  assert.ok(results.some((r) => r.filePath.endsWith(path.join('frontend', 'src', 'wiring.js'))), 'the pane files were linted');
  assert.equal(report(results), '');
});

// Writes planted at the end of a real pane file: into another file's state they are refused.
const PLANTS = [
  { file: 'keyboard.js', code: 'connected = false;', refused: true },
  { file: 'connection.js', code: 'sessionOrders.clear();', refused: true },
  { file: 'connection.js', code: 'locateHistory.length = 0;', refused: true },
  { file: 'keyboard.js', code: 'currentPrices.X = 1;', refused: true },
  { file: 'keyboard.js', code: "obStatus.textContent = 'x';", refused: true },
  // structure.js declares the shared caches and only initialises them.
  { file: 'structure.js', code: 'cachedPositions.X++;', refused: true },
  { file: 'connection.js', code: 'currentPrices.X = 1;', refused: false },
  { file: 'keyboard.js', code: '{ const sessionOrders = new Map(); sessionOrders.clear(); }', refused: false },
];

test('a pane file writes only its own state and the shared values it is named for', async () => {
  const eslint = new ESLint({ cwd: ROOT });
  for (const { file, code, refused } of PLANTS) {
    const filePath = path.join(SOURCE_DIR, file);
    const text = fs.readFileSync(filePath, 'utf8');
    const plantLine = text.split('\n').length;
    const [result] = await eslint.lintText(text + code + '\n', { filePath });
    const rules = result.messages.map((m) => (m.line === plantLine ? m.ruleId : 'elsewhere: ' + m.message));
    assert.deepEqual(rules, refused ? ['page/ownership'] : [], file + ': ' + code);
  }
});

test('frontend/src holds only the files join.js joins', () => {
  assert.deepEqual(fs.readdirSync(SOURCE_DIR).sort(), [...PAGE_SOURCES].sort());
});
