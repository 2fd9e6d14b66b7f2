'use strict';
// Lint for the page and its tooling (run by frontend/tests/lint.test.js).
//
// The pane files of frontend/src are one script once joined. Each is linted as a script that
// sees the other files' top-level names as globals, so no-undef finds a name no file declares
// and no-redeclare one declared twice. A top-level name, an element it holds included, is
// written only by its own file; a shared value of structure.js only by the files its
// declaration names ("// written by a.js, b.js"; structure.js, unless named, only initialises
// it). In every other file the rule of frontend/ownership_rule.js refuses an assignment, update
// or delete of the name or of a member reached through it, and a call of a mutating method (of
// Array, Map, Set or the DOM) on either. The joined script is linted whole for what only the
// whole shows: a top-level name nothing uses.

const fs = require('node:fs');
const path = require('node:path');
const js = require('@eslint/js');
const globals = require('globals');
const { PAGE_SOURCES, SOURCE_DIR } = require('./frontend/join');
const ownershipRule = require('./frontend/ownership_rule');

// Top-level declarations start a line; everything nested is indented.
const DECLARATION = /^(?:async\s+)?(?:function\s*\*?\s*|const\s+|let\s+|var\s+|class\s+)([A-Za-z_$][\w$]*)/;
const WRITERS = /\/\/ written by ((?:[\w-]+\.js(?:, )?)+)$/;

function topLevelNames(file) {
  const names = [];
  for (const line of fs.readFileSync(path.join(SOURCE_DIR, file), 'utf8').split('\n')) {
    const declared = DECLARATION.exec(line);
    if (!declared) continue;
    const writers = WRITERS.exec(line);
    names.push({ name: declared[1], writers: writers ? writers[1].split(', ') : [] });
  }
  return names;
}

const declaredBy = new Map(PAGE_SOURCES.map((file) => [file, topLevelNames(file)]));

// Every other file's names: ESLint may let the file write them, the ownership rule decides.
function othersFor(file) {
  const seen = {};
  for (const [other, names] of declaredBy) if (other !== file) for (const { name } of names) seen[name] = 'writable';
  return seen;
}

// The top-level names the file may not write, each with the files that may. The file that
// declares a shared value is not among its writers: it may only initialise it.
function guardedIn(file) {
  const guarded = {};
  for (const [owner, names] of declaredBy) {
    for (const { name, writers } of names) {
      const mayWrite = writers.length > 0 ? writers : [owner];
      if (!mayWrite.includes(file)) guarded[name] = mayWrite.join(', ');
    }
  }
  return guarded;
}

const faults = {
  ...js.configs.recommended.rules,
  'no-unused-vars': ['error', { args: 'after-used', caughtErrors: 'none' }],
  'no-use-before-define': ['error', { functions: false, classes: true, variables: true }],
  eqeqeq: ['error', 'always'],
  'no-var': 'error',
  'prefer-const': 'error',
  'no-return-assign': 'error',
  'no-self-compare': 'error',
  'no-unmodified-loop-condition': 'error',
  'no-unreachable-loop': 'error',
  'no-constant-binary-expression': 'error',
  'array-callback-return': 'error',
};

const page = { ...globals.browser, quillmex: 'readonly' };
// What the tests' page callbacks may read and poke.
const pageScript = Object.fromEntries([...declaredBy.values()].flat().map(({ name }) => [name, 'writable']));

module.exports = [
  { ignores: ['node_modules/**', 'build*/**'] },
  ...PAGE_SOURCES.map((file) => ({
    files: ['frontend/src/' + file],
    plugins: { page: { rules: { ownership: ownershipRule } } },
    languageOptions: { ecmaVersion: 2022, sourceType: 'script', globals: { ...page, ...othersFor(file) } },
    // Top-level names are used by the other files; the joined script checks that something does.
    rules: { ...faults, 'no-unused-vars': ['error', { vars: 'local', args: 'after-used', caughtErrors: 'none' }],
      // Another file may assign what this one declares.
      'prefer-const': 'off', 'no-use-before-define': 'off',
      'page/ownership': ['error', { guarded: guardedIn(file) }] },
  })),
  {
    files: ['frontend/main.js'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'script', globals: page },
    linterOptions: { reportUnusedDisableDirectives: 'off' },
    rules: { 'no-unused-vars': ['error', { vars: 'all', args: 'none', caughtErrors: 'none' }] },
  },
  {
    // The tests, the joiner and this file run in node; the tests' page callbacks run in the page.
    files: ['frontend/*.js', 'frontend/tests/**/*.js', 'eslint.config.js'],
    ignores: ['frontend/main.js'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'commonjs', globals: { ...globals.node, ...page, ...pageScript } },
    rules: faults,
  },
];
