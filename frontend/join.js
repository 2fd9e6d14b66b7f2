'use strict';
// The served "/main.js" is one plain script: the pane files of src/ joined in this order,
// nothing added between them. Later files use what earlier ones declare at load.
//
//   node frontend/join.js <out-file>     writes the joined script (the build runs this)

const fs = require('node:fs');
const path = require('node:path');

const PAGE_SOURCES = [
  'structure.js',
  'connection.js',
  'orders.js',
  'settings.js',
  'keyboard.js',
  'orderbar.js',
  'locate.js',
  'wiring.js',
];

const SOURCE_DIR = path.join(__dirname, 'src');

// `read` answers a source file's text by its name (the bench reads another revision's).
function joinPage(read = (name) => fs.readFileSync(path.join(SOURCE_DIR, name), 'utf8')) {
  return PAGE_SOURCES.map(read).join('');
}

if (require.main === module) {
  const out = process.argv[2];
  if (!out) {
    console.error('usage: node join.js <out-file>');
    process.exit(2);
  }
  fs.writeFileSync(out, joinPage());
}

module.exports = { PAGE_SOURCES, SOURCE_DIR, joinPage };
