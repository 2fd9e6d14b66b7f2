'use strict';
// quillmex trading page. One plain script: it reaches the back-end only through the
// shell's bridge, keeps everything it remembers in the variables below, and re-renders
// from the events it receives. Broker data only ever enters the document as text.

// ---- bridge ----------------------------------------------------------------------

const invoke = window.quillmex.invoke.bind(window.quillmex);
const listen = window.quillmex.listen.bind(window.quillmex);

// ---- fixed lists and tunables ----------------------------------------------------

const THEMES = ['default', 'terminal', 'cyberpunk', 'blood', 'metal'];
const THEME_LABELS = {
  default: 'Default',
  terminal: 'Terminal Green',
  cyberpunk: 'Neon Cyberpunk',
  blood: 'Blood Red',
  metal: 'Metal',
};

const ACTION_LABELS = {
  limit_buy: 'Limit Buy',
  limit_sell: 'Limit Sell',
  market_buy: 'Market Buy',
  market_sell: 'Market Sell',
  close_position: 'Close Position',
  close_half: 'Close Half',
  fill_half_bp: '50% Buying Power',
  fill_full_bp: '100% Buying Power',
};

// Bindings that send something to the broker: a held key must not fire them again.
const ORDER_ACTIONS = new Set(['limit_buy', 'limit_sell', 'market_buy', 'market_sell', 'close_position', 'close_half']);

const APP_KEYS = [
  ['Esc', 'Config'],
  ['c', 'Connect'],
  ['d', 'Disconnect'],
  ['b', 'Buy mode'],
  ['s', 'Sell mode'],
  ['l', 'Locate pane'],
  ['r', 'Refresh'],
  ['t', 'Cycle theme'],
  ['?', 'This screen'],
];

const FINAL_STATUSES = new Set(['FILLED', 'COMPLETED', 'CANCELLED', 'CANCELED', 'REJECTED', 'EXPIRED']);
const LOCATE_DONE_STATUSES = new Set(['ACCEPTED', 'DECLINED', 'EXPIRED', 'FAILED']);

const SYMBOL_LOOKUP_DELAY_MS = 350;
const SPLASH_AUTO_CLOSE_MS = 4000;
const SPLASH_KEY_ARM_MS = 50;
const SPLASH_FADE_MS = 300;
const FOOTER_UPDATE_MS = 1000;
const COUNTDOWN_TICK_MS = 1000;
const CLOSE_OFFSET_TICKS = 5;
const PARCEL_EPSILON = 0.0001;
const MIN_SECTION_SHARE = 0.15;

// ---- elements, looked up once ------------------------------------------------------

const $ = (id) => document.getElementById(id);

const connectBtn = $('connect-btn');
const statusDot = $('status-dot');
const statusText = $('status-text');
const locateToggle = $('locate-toggle');
const accountSelect = $('account-select');
const accountDesc = $('account-desc');

const mEquity = $('m-equity');
const mBp = $('m-bp');
const mOpenpl = $('m-openpl');
const mDayrpl = $('m-dayrpl');
const mMargin = $('m-margin');

const orderBar = $('order-bar');
const obSymbol = $('ob-symbol');
const obBorrow = $('ob-borrow');
const obSymbolName = $('ob-symbol-name');
const obQuote = $('ob-quote');
const obBuy = $('ob-buy');
const obSell = $('ob-sell');
const obType = $('ob-type');
const obQty = $('ob-qty');
const obPrice = $('ob-price');
const obTif = $('ob-tif');
const obSend = $('ob-send');
const obStatus = $('ob-status');

const mainArea = $('main-area');
const positionsSection = $('positions-section');
const ordersSection = $('orders-section');
const resizeHandle = $('resize-handle');
const posCount = $('pos-count');
const positionsBody = $('positions-body');
const positionsEmpty = $('positions-empty');
const ordCount = $('ord-count');
const ordersBody = $('orders-body');
const ordersEmpty = $('orders-empty');

const locatePane = $('locate-pane');
const locateClose = $('locate-close');
const locSymbol = $('loc-symbol');
const locQty = $('loc-qty');
const locDest = $('loc-dest');
const locSubmit = $('loc-submit');
const locStatus = $('loc-status');
const locateQuote = $('locate-quote');
const lqSymbol = $('lq-symbol');
const lqCountdown = $('lq-countdown');
const lqAvail = $('lq-avail');
const lqRate = $('lq-rate');
const lqTotal = $('lq-total');
const lqAccept = $('lq-accept');
const lqDecline = $('lq-decline');
const locateBody = $('locate-body');
const locateEmpty = $('locate-empty');

const lastUpdate = $('last-update');

const hotkeySplash = $('hotkey-splash');
const splashAppKeys = $('splash-app-keys');
const splashTradeKeys = $('splash-trade-keys');

const configModal = $('config-modal');
const configForm = $('config-form');
const cfgBroker = $('cfg-broker');
const cfgDxtradeFields = $('cfg-dxtrade-fields');
const cfgIbkrFields = $('cfg-ibkr-fields');
const cfgUrl = $('cfg-url');
const cfgUser = $('cfg-user');
const cfgPass = $('cfg-pass');
const cfgPassToggle = $('cfg-pass-toggle');
const cfgAccount = $('cfg-account');
const cfgGateway = $('cfg-gateway');
const cfgClientId = $('cfg-client-id');
const cfgAllowLive = $('cfg-allow-live');
const cfgCancel = $('cfg-cancel');

// ---- shared state --------------------------------------------------------------------

let connected = false;
let configModalOpen = false;
let currentBrokerLabel = 'Disconnected';
let splashOpen = false;
let hotkeyMap = new Map();
let updatePending = false;
let sessionOrders = new Map();
// Keyed by broker symbols: no prototype, so no symbol can reach Object's own members.
let currentPrices = Object.create(null);
let currentMetrics = null;
let cachedPositions = Object.create(null);
let locatePaneOpen = false;
let activeLocate = null;
let locateHistory = [];
let locateCountdownTimer = null;
let currentThemeIndex = 0;
let symbolTimer = null;

// A second connect while one runs would open a second broker session.
let connectInFlight = false;
// Only the answer to the field's current text may write the name, the badge and the quote:
// every edit and every lookup moves this on, so an answer still on its way is stale.
let symbolLookupSeq = 0;
// The symbol whose quote filled the price field; null once the trader typed the price.
let priceFilledFor = null;
// Button commands still running, by what they act on: a second press must not send again.
const commandsRunning = new Set();
// How the page answered each offer (id and expiry): 'expired' once declined at expiry, so a stale
// QUOTED copy is neither shown nor declined again; 'pressed' once Accept or Decline was pressed,
// so its expiry never declines it.
const answeredOffers = new Map();
// The offer last shown in the quote box, and whether it still has to be scrolled into view.
let shownOfferKey = null;
let offerToReveal = false;

let splashCloseTimer = null;
let splashArmTimer = null;
let splashFadeTimer = null;
let splashKeyHandler = null;

let drag = null;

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

function td(row, text, className) {
  const cell = document.createElement('td');
  cell.textContent = text;
  if (className) cell.className = className;
  row.appendChild(cell);
  return cell;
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

function errText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string') return e.message;
  return String(e);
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

function orderBarSymbol() {
  return obSymbol.value.trim().toUpperCase();
}

function localTimeOf(text) {
  if (!text) return '--';
  const d = new Date(text);
  return Number.isNaN(d.getTime()) ? '--' : d.toLocaleTimeString();
}

function brokerLabel(type) {
  if (type === 'dxtrade') return 'dxTrade';
  if (type === 'ibkr') return 'IBKR';
  return type;
}

// ---- themes --------------------------------------------------------------------------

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
  obStatus.textContent = 'Theme: ' + (THEME_LABELS[name] || name);
}

