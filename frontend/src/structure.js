'use strict';
// quillmex trading page. One plain script, joined from one file per pane: it reaches the
// back-end only through the shell's bridge, keeps everything it remembers in top-level
// variables, and re-renders from the events it receives. Broker data only ever enters the
// document as text. Each pane declares its elements and state at the head of its file, binds
// its own elements, and is the only one to write them; the values here are shared, each
// written only by the files named beside it. The lint (eslint.config.js) refuses, elsewhere,
// an assignment, update or delete of such a name or of a member reached through it, and a
// call of a mutating method (of Array, Map, Set, the DOM) on either.

// ---- bridge ----------------------------------------------------------------------

const invoke = window.quillmex.invoke.bind(window.quillmex);
const listen = window.quillmex.listen.bind(window.quillmex);

const $ = (id) => document.getElementById(id);

// ---- shared state --------------------------------------------------------------------

let connected = false; // written by connection.js
let configModalOpen = false; // written by settings.js
// The caches that price and size orders, from the connection's state updates. Keyed by broker
// symbols: no prototype, so no symbol can reach Object's own members.
let currentPrices = Object.create(null); // written by connection.js
let currentMetrics = null; // written by connection.js
let cachedPositions = Object.create(null); // written by connection.js

// The toolbar's status line: the connection's messages and the settings dialog's.
const statusText = $('status-text');

function setStatus(text) {
  statusText.textContent = text;
}

// ---- small helpers -------------------------------------------------------------------

function fmt(value) {
  if (value === null || value === undefined) return '--';
  return Number(value).toFixed(2);
}

// Below a dollar a stock is quoted and traded in hundredths of a cent.
function isSubPenny(price) {
  return price > 0 && price < 1;
}

// The price step: a hundredth of a cent below a dollar, a cent from there up.
function tickOf(price) {
  return isSubPenny(price) ? 0.0001 : 0.01;
}

// A price as `fmt` writes it, with four decimals below a dollar.
function fmtPrice(value) {
  if (value === null || value === undefined) return '--';
  const n = Number(value);
  return n.toFixed(isSubPenny(n) ? 4 : 2);
}

// Broker text as the page shows it. A direction control (an embedding, override or isolate,
// or a mark) reorders the letters around it, so "\u202eLPAA" would be drawn as AAPL: each
// is drawn as U+FFFD instead, and the trader sees the text holds one.
const DIRECTION_CONTROLS = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;

function brokerText(text) {
  return String(text).replace(DIRECTION_CONTROLS, '\ufffd');
}

// Every table cell shows broker text, or figures the page wrote.
function td(row, text, className) {
  const cell = document.createElement('td');
  cell.textContent = brokerText(text);
  if (className) cell.className = className;
  row.appendChild(cell);
  return cell;
}

// ---- tables by column ----------------------------------------------------------------
// Each table is one list of columns, in the order of its <th>s. A column has:
//   head       its <th> text
//   reads      the fields of the record its text and class read (the orders' view keys)
//   className  its cell's class, and its head's ('num' aligns figures, 'act' holds a button)
//   classOf    the cell's class where it depends on the record (record, row) -> class
//   font       the class that sets the cell's font where classOf varies (the spacers use it)
//   digits     whether its texts differ in digits alone, digits drawn alike (the spacers)
//   bold       whether its text is bold in a bold row
//   text       (record, row) -> its text, where `row` holds the row's own figures
// A row's cells are its columns' texts in order, then the classes of the columns with a classOf.

// The last column of a table whose rows carry a button.
const ROW_BUTTON_COLUMN = { head: 'Action', reads: [], className: 'act', text: () => '' };

function columnReads(columns, more) {
  const reads = new Set(more);
  for (const column of columns) for (const field of column.reads) reads.add(field);
  return [...reads];
}

function columnCells(columns, record, row) {
  const cells = [];
  for (let c = 0; c < columns.length; c++) cells.push(columns[c].text(record, row));
  for (let c = 0; c < columns.length; c++) if (columns[c].classOf) cells.push(columns[c].classOf(record, row));
  return cells;
}

// Appends a cell per column to `row` and answers the row button's cell, if any.
function appendCells(row, columns, cells, bold) {
  let varying = columns.length;
  let button;
  for (let c = 0; c < columns.length; c++) {
    const column = columns[c];
    const cell = td(row, cells[c], column.classOf ? cells[varying++] : column.className);
    if (bold && column.bold) cell.style.fontWeight = '600';
    if (column === ROW_BUTTON_COLUMN) button = cell;
  }
  return button;
}

// Writes only what differs, so a render that changes nothing touches nothing.
function setText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

function setClass(element, className) {
  if (element.className !== className) element.className = className;
}

// Rows are described by what they show (a signature); a row whose signature is
// unchanged keeps its node, so a price tick leaves the tables as they are.
const rowSignatures = new WeakMap();

// Makes `body` hold one row per layout, in order. Rows already shown with the same
// signature are kept; the others are built with `buildRow`.
function renderRows(body, layouts, buildRow) {
  const spare = new Map();
  for (let row = body.firstElementChild; row; row = row.nextElementSibling) {
    const sig = rowSignatures.get(row);
    if (sig === undefined) continue;
    const same = spare.get(sig);
    if (same) same.rows.push(row);
    else spare.set(sig, { rows: [row], next: 0 });
  }
  let kept = 0;
  const rows = layouts.map((layout) => {
    const same = spare.get(layout.sig);
    if (same && same.next < same.rows.length) {
      kept += 1;
      return same.rows[same.next++];
    }
    const row = buildRow(layout);
    rowSignatures.set(row, layout.sig);
    return row;
  });
  if (kept === 0) {
    const fresh = document.createDocumentFragment();
    for (const row of rows) fresh.appendChild(row);
    body.replaceChildren(fresh);
    return;
  }
  // Rows that go are taken out first: the kept rows after them then stay where they are
  // rather than each being moved (and laid out afresh) in front of them.
  const staying = new Set(rows);
  let cursor = body.firstChild;
  for (const row of rows) {
    while (cursor && !staying.has(cursor)) {
      const next = cursor.nextSibling;
      cursor.remove();
      cursor = next;
    }
    if (row === cursor) cursor = cursor.nextSibling;
    else body.insertBefore(row, cursor);
  }
  while (cursor) {
    const next = cursor.nextSibling;
    cursor.remove();
    cursor = next;
  }
}

// An error as shown: the back-end's texts carry the broker's.
function errText(e) {
  if (typeof e === 'string') return brokerText(e);
  if (e && typeof e.message === 'string') return brokerText(e.message);
  return brokerText(e);
}

function present(value) {
  return value !== null && value !== undefined;
}

function show(element, display) {
  element.style.display = display || '';
}

function hide(element) {
  element.style.display = 'none';
}

// A field's number, or null when it is empty or not a number.
function readNumber(input) {
  const text = input.value.trim();
  if (text === '') return null;
  const n = Number(text);
  return Number.isFinite(n) ? n : null;
}

function readWholeNumber(input) {
  const n = parseInt(input.value, 10);
  return Number.isNaN(n) ? null : n;
}

// A count field's number cut to its whole part; "1.5e3" is 1500, where parseInt would read 1.
function readWholeCount(input) {
  const n = readNumber(input);
  return n === null ? null : Math.trunc(n);
}

function localTimeOf(text) {
  if (!text) return '--';
  const d = new Date(text);
  return Number.isNaN(d.getTime()) ? '--' : d.toLocaleTimeString();
}

// Button commands still running, by what they act on: a second press must not send again.
const commandsRunning = new Set();

// Runs a button's command unless the same one is still running.
async function runCommandOnce(key, command) {
  if (commandsRunning.has(key)) return;
  commandsRunning.add(key);
  try {
    await command();
  } finally {
    commandsRunning.delete(key);
  }
}

// A focused button is clicked again by Enter or Space, and a kept row keeps its button:
// after its click the focus goes back to the page.
function onButtonClick(button, onClick) {
  button.addEventListener('click', () => {
    button.blur();
    onClick();
  });
}

function rowButton(className, text, onClick) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = className;
  button.textContent = text;
  onButtonClick(button, onClick);
  return button;
}

// ---- themes --------------------------------------------------------------------------

const THEMES = ['default', 'terminal', 'cyberpunk', 'blood', 'metal'];

const THEME_LABELS = {
  default: 'Default',
  terminal: 'Terminal Green',
  cyberpunk: 'Neon Cyberpunk',
  blood: 'Blood Red',
  metal: 'Metal',
};

let currentThemeIndex = 0;

function applyTheme(name) {
  const root = document.documentElement;
  if (!name || name === 'default') root.removeAttribute('data-theme');
  else root.setAttribute('data-theme', name);
  const index = THEMES.indexOf(name || 'default');
  currentThemeIndex = index < 0 ? 0 : index;
}

function cycleTheme() {
  currentThemeIndex = (currentThemeIndex + 1) % THEMES.length;
  const name = THEMES[currentThemeIndex];
  applyTheme(name);
  invoke('save_theme', { theme: name }).catch((e) => console.error('Failed to save theme:', e));
  setOrderMessage('Theme: ' + (THEME_LABELS[name] || name));
}

// ---- drag bar between the tables ---------------------------------------------------------

const mainArea = $('main-area');
const positionsSection = $('positions-section');
// The bar sizes the orders section; the orders table follows its scroll.
const ordersSection = $('orders-section'); // written by structure.js, orders.js
const resizeHandle = $('resize-handle');

const MIN_SECTION_SHARE = 0.15;

let drag = null;

function sharedHeight() {
  return mainArea.clientHeight - resizeHandle.offsetHeight;
}

function onDragStart(e) {
  e.preventDefault();
  const shared = sharedHeight();
  if (shared <= 0) return;
  drag = {
    startY: e.clientY,
    positionsShare: positionsSection.offsetHeight / shared,
    ordersShare: ordersSection.offsetHeight / shared,
  };
  resizeHandle.classList.add('dragging');
  document.body.style.cursor = 'ns-resize';
  document.body.style.userSelect = 'none';
}

function onDragMove(e) {
  if (!drag) return;
  const shared = sharedHeight();
  if (shared <= 0) return;
  const delta = (e.clientY - drag.startY) / shared;
  let positionsShare = drag.positionsShare + delta;
  let ordersShare = drag.ordersShare - delta;
  if (positionsShare < MIN_SECTION_SHARE) {
    positionsShare = MIN_SECTION_SHARE;
    ordersShare = 1 - MIN_SECTION_SHARE;
  }
  if (ordersShare < MIN_SECTION_SHARE) {
    ordersShare = MIN_SECTION_SHARE;
    positionsShare = 1 - MIN_SECTION_SHARE;
  }
  positionsSection.style.flex = String(positionsShare);
  ordersSection.style.flex = String(ordersShare);
}

function onDragEnd() {
  if (!drag) return;
  drag = null;
  resizeHandle.classList.remove('dragging');
  document.body.style.cursor = '';
  document.body.style.userSelect = '';
}

function bindDragBar() {
  resizeHandle.addEventListener('mousedown', onDragStart);
  document.addEventListener('mousemove', onDragMove);
  document.addEventListener('mouseup', onDragEnd);
}
