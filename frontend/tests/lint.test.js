'use strict';
// ESLint over frontend/ and over the joined script the build serves (eslint.config.js says
// what each is held to, among it which pane files may write which top-level variables).

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { ESLint } = require('eslint');
const { joinPage } = require('../join');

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
