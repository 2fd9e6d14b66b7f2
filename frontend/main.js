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
  let cursor = body.firstChild;
  for (const row of rows) {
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

// ---- start-up --------------------------------------------------------------------------

async function init() {
  await loadHotkeys();
  try {
    const config = await invoke('get_config');
    if (config && config.theme) applyTheme(config.theme);
    cfgBroker.value = (config && config.broker_type) || 'dxtrade';
  } catch (e) {
    console.error('Failed to load theme:', e);
  }
  showSplash();
  try {
    const answer = await invoke('get_state');
    if (answer && answer.connected && answer.state) {
      connected = true;
      statusDot.className = 'connected';
      currentBrokerLabel = brokerLabel(cfgBroker.value);
      statusText.textContent = currentBrokerLabel;
      connectBtn.textContent = 'Disconnect';
      connectBtn.classList.add('connected');
      orderBar.classList.remove('hidden');
      show(accountSelect);
      const state = answer.state;
      updateMetrics(state.metrics);
      updatePositions(state.positions);
      updateOrders(state.orders);
      updateAccountInfo(state.current_account);
      updateAccountSelect(state.accounts, state.current_account);
    }
  } catch (e) {
    console.error('init failed:', e);
  }
}

// ---- connection ------------------------------------------------------------------------

async function handleConnect() {
  if (connectInFlight) return;
  connectInFlight = true;
  connectBtn.disabled = true;
  try {
    const config = await invoke('get_config');
    const type = (config && config.broker_type) || 'dxtrade';
    cfgBroker.value = type;
    currentBrokerLabel = brokerLabel(type);
    statusText.textContent = 'Connecting to ' + currentBrokerLabel + '\u2026';
    await invoke('connect');
    invoke('get_short_locate_destinations').then((list) => {
      if (Array.isArray(list) && list.length > 0) updateLocateDestinations(list);
    }, () => {});
  } catch (e) {
    statusText.textContent = 'Error: ' + errText(e);
  } finally {
    connectInFlight = false;
    connectBtn.disabled = false;
  }
}

async function handleDisconnect() {
  connectBtn.disabled = true;
  sessionOrders.clear();
  try {
    await invoke('disconnect');
  } catch (e) {
    statusText.textContent = 'Error: ' + errText(e);
  }
  connectBtn.disabled = false;
}

async function handleRefresh() {
  statusText.textContent = 'Refreshing\u2026';
  try {
    await invoke('refresh');
    statusText.textContent = 'Refreshed';
  } catch (e) {
    statusText.textContent = 'Refresh error: ' + errText(e);
  }
}

function onConnectionStatus(event) {
  const payload = (event && event.payload) || {};
  connected = payload.connected === true;
  statusDot.className = connected ? 'connected' : 'disconnected';
  if (connected) {
    currentBrokerLabel = brokerLabel(cfgBroker.value);
    statusText.textContent = currentBrokerLabel;
    connectBtn.textContent = 'Disconnect';
    connectBtn.classList.add('connected');
  } else {
    statusText.textContent = 'Disconnected';
    connectBtn.textContent = 'Connect';
    connectBtn.classList.remove('connected');
  }
  connectBtn.disabled = false;
  // A hidden field keeps the focus, and the key that reconnects would be typed into it.
  if (!connected && orderBar.contains(document.activeElement)) document.activeElement.blur();
  orderBar.classList.toggle('hidden', !connected);
  if (connected) show(accountSelect);
  else hide(accountSelect);
  if (!connected) clearConnectionView();
}

function clearConnectionView() {
  obStatus.textContent = '';
  accountSelect.replaceChildren();
  accountSelect.dataset.ids = '';
  accountDesc.textContent = '';
  updateMetrics(null);
  positionsBody.replaceChildren();
  posCount.textContent = '0';
  show(positionsEmpty);
  ordersBody.replaceChildren();
  ordCount.textContent = '0';
  show(ordersEmpty);
  activeLocate = null;
  locateHistory = [];
  stopCountdown();
  hideLocateQuote();
  renderLocateHistory();
  hide(locateToggle);
  if (locatePaneOpen) toggleLocatePane();
  lastUpdate.textContent = '--';
  // Quotes, metrics and positions of an ended session must never price or size the next one's orders.
  currentPrices = Object.create(null);
  currentMetrics = null;
  cachedPositions = Object.create(null);
}

function onStateUpdate(event) {
  const state = event && event.payload && event.payload.state;
  if (!state) return;

  // The caches price and size orders. A picture that arrives once the connection has ended
  // (a refresh that outlived its disconnect) is the old session's and must not feed them.
  if (connected) {
    // Taken from every update: a state without metrics must not leave the previous account's figures.
    currentMetrics = state.metrics || null;

    if (Array.isArray(state.positions)) {
      cachedPositions = Object.create(null);
      for (const p of state.positions) {
        if (p && p.symbol) cachedPositions[p.symbol] = present(p.quantity) ? Number(p.quantity) : 0;
      }
    }
  }

  updateMetrics(state.metrics);
  updatePositions(state.positions);
  updateOrders(state.orders);
  updateAccountInfo(state.current_account);
  updateAccountSelect(state.accounts, state.current_account);

  const symbol = orderBarSymbol();
  if (state.prices && typeof state.prices === 'object') {
    if (connected) for (const key of Object.keys(state.prices)) currentPrices[key] = state.prices[key];
    if (symbol && currentPrices[symbol]) updateQuoteDisplay(symbol);
  }

  if (Array.isArray(state.short_locate_requests) && state.short_locate_requests.length > 0) {
    for (const request of state.short_locate_requests) {
      if (!request || !request.id) continue;
      mergeLocate(request);
      if (isLiveOffer(request)) {
        activeLocate = request;
        showLocateQuote(request);
      }
    }
    renderLocateHistory();
  }

  if (Array.isArray(state.instruments) && symbol) {
    const instrument = state.instruments.find((i) => i && i.symbol === symbol);
    if (instrument && instrument.additionalFields) showBorrowStatus(borrowStatusOf(instrument.additionalFields));
  }

  if (!updatePending) {
    updatePending = true;
    setTimeout(() => {
      lastUpdate.textContent = 'Updated: ' + new Date().toLocaleTimeString();
      updatePending = false;
    }, FOOTER_UPDATE_MS);
  }
}

// ---- account picture ---------------------------------------------------------------

function setPlValue(element, value) {
  const n = present(value) ? Number(value) : 0;
  setText(element, n.toFixed(2));
  setClass(element, 'metric-value ' + (n >= 0 ? 'positive' : 'negative'));
}

function updateMetrics(metrics) {
  if (!metrics) {
    for (const element of [mEquity, mBp, mOpenpl, mDayrpl, mMargin]) setText(element, '--');
    setClass(mOpenpl, 'metric-value');
    setClass(mDayrpl, 'metric-value');
    return;
  }
  setText(mEquity, fmt(metrics.equity));
  setText(mBp, fmt(metrics.stockBuyingPower));
  setPlValue(mOpenpl, metrics.openPl);
  setPlValue(mDayrpl, metrics.dayClosedPl);
  setText(mMargin, fmt(metrics.initialMargin));
}

function positionRowSpec(p) {
  const code = (p.positionKey && p.positionKey.positionCode) || '';
  const symbol = p.symbol || code || '?';
  const quantity = present(p.quantity) ? Number(p.quantity) : 0;
  const cells = [symbol, quantity.toFixed(1), 'num ' + (quantity >= 0 ? 'positive' : 'negative'), fmt(p.cost),
    fmtPrice(p.costBasis)];
  const close = quantity !== 0;
  return { code, cells, close, sig: JSON.stringify([code, close, ...cells]) };
}

function buildPositionRow(layout) {
  const [symbol, quantityText, quantityClass, cost, costBasis] = layout.cells;
  const row = document.createElement('tr');
  td(row, symbol);
  td(row, quantityText, quantityClass);
  td(row, cost, 'num');
  td(row, costBasis, 'num');
  const action = td(row, '', 'act');
  if (layout.close) action.appendChild(rowButton('btn-close', 'Close', () => handleClosePosition(layout.code, symbol)));
  return row;
}

function updatePositions(positions) {
  const list = Array.isArray(positions) ? positions : [];
  setText(posCount, String(list.length));
  if (list.length === 0) {
    if (positionsBody.firstChild) positionsBody.replaceChildren();
    show(positionsEmpty);
    return;
  }
  hide(positionsEmpty);
  renderRows(positionsBody, list.map(positionRowSpec), buildPositionRow);
}

function updateAccountInfo(account) {
  if (!account) return;
  const parts = [];
  if (account.accountCode) parts.push(account.accountCode);
  parts.push(account.paperMoney === true ? 'Paper' : 'Live');
  if (Array.isArray(account.tradeAssetTypes) && account.tradeAssetTypes.length > 0) {
    parts.push(account.tradeAssetTypes.join('/'));
  }
  if (account.currency) parts.push(account.currency);
  setText(accountDesc, parts.join(' \u00b7 '));
}

function updateAccountSelect(accounts, current) {
  if (!Array.isArray(accounts) || accounts.length === 0) return;
  const ids = accounts.map((a) => String(a.id)).join(',');
  if (accountSelect.dataset.ids !== ids) {
    const options = document.createDocumentFragment();
    for (const a of accounts) {
      const parts = [String(a.id)];
      if (a.accountCode) parts.push(a.accountCode);
      parts.push(a.paperMoney === true ? 'Paper' : 'Live');
      options.appendChild(new Option(parts.join(' \u00b7 '), String(a.id)));
    }
    accountSelect.replaceChildren(options);
    accountSelect.dataset.ids = ids;
  }
  if (current && accountSelect.value !== String(current.id)) accountSelect.value = String(current.id);
}

async function onAccountChange() {
  const accountId = accountSelect.value;
  if (!accountId) return;
  sessionOrders.clear();
  statusText.textContent = 'Switching\u2026';
  try {
    await invoke('switch_account', { accountId });
  } catch (e) {
    statusText.textContent = 'Switch failed: ' + errText(e);
  }
}

// ---- drag bar between the tables ---------------------------------------------------------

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

// ---- orders table and session P&L ----------------------------------------------------

function orderHistoryKey(order) {
  if (present(order.orderChainId) && String(order.orderChainId) !== '') return String(order.orderChainId);
  if (present(order.orderId) && String(order.orderId) !== '') return String(order.orderId);
  return null;
}

function orderTimeText(order) {
  const t = order.transactionTime || order.issueTime;
  return present(t) && t !== '' ? String(t) : '';
}

function isFinalStatus(status) {
  return FINAL_STATUSES.has(status);
}

function isFill(order) {
  return Boolean(order.instrument) && isFinalStatus(order.status) && present(order.averagePrice) &&
    Math.abs(Number(order.filledQuantity || 0)) !== 0;
}

function firstLegEffect(order) {
  return Array.isArray(order.legs) && order.legs.length > 0 && order.legs[0] ? order.legs[0].positionEffect : undefined;
}

// localeCompare with the default collation, without building a collator per call.
const compareTexts = new Intl.Collator().compare;

// Descending by time text; orders without one go last. Array.prototype.sort is stable.
function newestFirst(a, b) {
  const ta = orderTimeText(a);
  const tb = orderTimeText(b);
  if (ta === '' || tb === '') return (ta === '') - (tb === '');
  return compareTexts(tb, ta);
}

function oldestFirst(a, b) {
  const ta = orderTimeText(a);
  const tb = orderTimeText(b);
  if (ta === '' || tb === '') return (tb === '') - (ta === '');
  return compareTexts(ta, tb);
}

// First in, first out per symbol. A closing fill only meets parcels opened before it on the
// other side: a covering BUY the short parcels, a closing SELL the long ones.
function computeSessionPnl(ordersOldestFirst) {
  const books = new Map();
  const results = new Map();
  for (const order of ordersOldestFirst) {
    if (!isFill(order)) continue;
    const effect = firstLegEffect(order);
    if (effect !== 'OPENING' && effect !== 'CLOSING') continue;
    const isBuy = order.side === 'BUY';
    let book = books.get(order.instrument);
    if (!book) {
      book = { long: [], short: [] };
      books.set(order.instrument, book);
    }
    const price = Number(order.averagePrice);
    const quantity = Math.abs(Number(order.filledQuantity));
    if (effect === 'OPENING') {
      (isBuy ? book.long : book.short).push({ price, remaining: quantity });
      continue;
    }
    const queue = isBuy ? book.short : book.long;
    if (queue.length === 0) continue;
    let toFill = quantity;
    let total = 0;
    while (toFill > 0 && queue.length > 0) {
      const parcel = queue[0];
      const matched = Math.min(toFill, parcel.remaining);
      total += isBuy ? (parcel.price - price) * matched : (price - parcel.price) * matched;
      parcel.remaining -= matched;
      toFill -= matched;
      if (parcel.remaining <= PARCEL_EPSILON) queue.shift();
    }
    results.set(orderHistoryKey(order), total);
  }
  return results;
}

// What of an order its row and the P&L read; equal views render the same.
const ORDER_VIEW_KEYS = ['orderChainId', 'orderId', 'instrument', 'side', 'type', 'status', 'quantity', 'limitPrice',
  'averagePrice', 'filledQuantity', 'transactionTime', 'issueTime'];

function orderView(order) {
  const view = ORDER_VIEW_KEYS.map((k) => order[k]);
  view.push(firstLegEffect(order));
  return view;
}

function sameOrderView(order, view) {
  for (let i = 0; i < ORDER_VIEW_KEYS.length; i++) if (order[ORDER_VIEW_KEYS[i]] !== view[i]) return false;
  return firstLegEffect(order) === view[ORDER_VIEW_KEYS.length];
}

// The history the orders table was last built from, and its rows.
let ordersShown = { views: [], rows: [] };

function ordersTableCurrent(history) {
  const { views, rows } = ordersShown;
  if (views.length !== history.length || rows.length !== history.length) return false;
  if (ordersBody.childElementCount !== rows.length || ordersBody.firstChild !== rows[0] ||
    ordersBody.lastChild !== rows[rows.length - 1]) return false;
  for (let i = 0; i < history.length; i++) if (!sameOrderView(history[i], views[i])) return false;
  return true;
}

// Time of day per time text: formatting a date is the dearest part of a row.
const ORDER_TIME_MEMO_LIMIT = 10000;
const orderTimes = new Map();

function orderTimeOfDay(text) {
  let shown = orderTimes.get(text);
  if (shown === undefined) {
    if (orderTimes.size >= ORDER_TIME_MEMO_LIMIT) orderTimes.clear();
    shown = localTimeOf(text);
    orderTimes.set(text, shown);
  }
  return shown;
}

function orderRowSpec(o, pnl) {
  const final = isFinalStatus(o.status);
  const hasChain = present(o.orderChainId) && String(o.orderChainId) !== '';
  const key = String(o.orderChainId);
  let pnlText = '--';
  let pnlClass = 'num';
  const bold = hasChain && pnl.has(key);
  if (bold) {
    const result = pnl.get(key);
    pnlText = (result >= 0 ? '+' : '') + result.toFixed(2);
    pnlClass = 'num ' + (result >= 0 ? 'positive' : 'negative');
  }
  const cells = [o.instrument || '?', o.side || '?', o.side === 'BUY' ? 'buy' : 'sell', o.type || '?',
    Math.abs(Number(o.quantity || 0)).toFixed(1),
    fmtPrice(o.limitPrice),
    fmtPrice(o.averagePrice),
    pnlText, pnlClass, o.status || '?', orderTimeOfDay(orderTimeText(o))];
  const cancel = hasChain && !final;
  return { key, cells, bold, cancel, final, sig: JSON.stringify([bold, cancel ? key : null, final, ...cells]) };
}

function buildOrderRow(layout) {
  const [instrument, side, sideClass, type, quantity, limit, fill, pnlText, pnlClass, status, time] = layout.cells;
  const row = document.createElement('tr');
  td(row, instrument);
  td(row, side, sideClass);
  td(row, type);
  td(row, quantity, 'num');
  td(row, limit, 'num');
  td(row, fill, 'num');
  const pnlCell = td(row, pnlText, pnlClass);
  if (layout.bold) pnlCell.style.fontWeight = '600';
  td(row, status);
  td(row, time);
  const action = td(row, '', 'act');
  if (layout.cancel) action.appendChild(rowButton('btn-cancel', 'Cancel', () => handleCancelOrder(layout.key)));
  if (layout.final) row.style.opacity = '0.5';
  return row;
}

function updateOrders(orders) {
  if (Array.isArray(orders)) {
    for (const order of orders) {
      if (!order) continue;
      const key = orderHistoryKey(order);
      if (key !== null) sessionOrders.set(key, order);
    }
  }
  const history = Array.from(sessionOrders.values());
  setText(ordCount, String(history.length));
  if (history.length === 0) {
    if (ordersBody.firstChild) ordersBody.replaceChildren();
    show(ordersEmpty);
    ordersShown = { views: [], rows: [] };
    return;
  }
  hide(ordersEmpty);
  // Sorting and matching depend on the history alone: an unchanged one is already on screen.
  if (ordersTableCurrent(history)) return;
  const newest = history.slice().sort(newestFirst);
  const oldest = newest.slice().sort(oldestFirst);
  const pnl = computeSessionPnl(oldest);
  renderRows(ordersBody, newest.map((o) => orderRowSpec(o, pnl)), buildOrderRow);
  ordersShown = { views: history.map(orderView), rows: Array.from(ordersBody.children) };
}

// ---- settings dialog -------------------------------------------------------------------

async function openConfigModal() {
  try {
    const config = await invoke('get_config');
    cfgBroker.value = config.broker_type || 'dxtrade';
    updateBrokerFields();
    cfgUrl.value = config.base_url || '';
    cfgUser.value = config.username || '';
    cfgPass.value = config.password || '';
    cfgAccount.value = config.account_id || '';
    cfgGateway.value = config.gateway_address || '';
    cfgClientId.value = present(config.client_id) ? String(config.client_id) : '';
    cfgAllowLive.checked = config.allow_live === true;
  } catch (e) {
    console.error('Failed to load config:', e);
  }
  show(configModal, 'flex');
  configModalOpen = true;
  cfgUrl.focus();
}

// What Tab reaches in the dialog, in order.
function dialogStops() {
  return Array.from(configModal.querySelectorAll('input, select, button, textarea, [tabindex]'))
    .filter((el) => !el.disabled && el.tabIndex >= 0 && el.getClientRects().length > 0);
}

// The dialog is modal: Tab and Shift+Tab go round its own fields and buttons.
function keepTabInDialog(e) {
  const stops = dialogStops();
  if (stops.length === 0) return;
  e.preventDefault();
  const at = stops.indexOf(document.activeElement);
  const next = at < 0 ? (e.shiftKey ? stops.length - 1 : 0) : (at + (e.shiftKey ? -1 : 1) + stops.length) % stops.length;
  stops[next].focus();
}

// Focus that leaves the open dialog by any other way (a click behind it) is taken back.
function onFocusIn(e) {
  if (!configModalOpen || configModal.contains(e.target)) return;
  const stops = dialogStops();
  if (stops.length > 0) stops[0].focus();
}

function closeConfigModal() {
  hide(configModal);
  configModalOpen = false;
}

function updateBrokerFields() {
  const dxtrade = cfgBroker.value === 'dxtrade';
  if (dxtrade) show(cfgDxtradeFields);
  else hide(cfgDxtradeFields);
  if (dxtrade) hide(cfgIbkrFields);
  else show(cfgIbkrFields);
}

async function onConfigSubmit(e) {
  e.preventDefault();
  const config = {
    broker_type: cfgBroker.value,
    base_url: cfgUrl.value.trim(),
    username: cfgUser.value.trim(),
    password: cfgPass.value,
    gateway_address: cfgGateway.value.trim(),
    client_id: readWholeNumber(cfgClientId),
    account_id: cfgAccount.value.trim(),
    allow_live: cfgAllowLive.checked,
  };
  try {
    await invoke('save_config', { config });
    statusText.textContent = 'Config saved';
    closeConfigModal();
  } catch (err) {
    statusText.textContent = 'Save failed: ' + errText(err);
  }
}

// ---- keyboard and hotkeys ------------------------------------------------------------------

function normalizeKeyEvent(e) {
  const parts = [];
  if (e.ctrlKey) parts.push('Ctrl');
  if (e.altKey) parts.push('Alt');
  if (e.shiftKey) parts.push('Shift');
  let key = e.key;
  if (typeof key !== 'string' || key === '') return null;
  if (key.length === 1 && /^[a-z]$/i.test(key)) key = key.toUpperCase();
  if (key === 'Control' || key === 'Alt' || key === 'Shift' || key === 'Meta') return null;
  parts.push(key);
  return parts.join('+');
}

async function loadHotkeys() {
  try {
    const bindings = await invoke('get_hotkeys');
    hotkeyMap.clear();
    for (const binding of Array.isArray(bindings) ? bindings : []) {
      if (binding && typeof binding.key === 'string') hotkeyMap.set(binding.key, binding);
    }
  } catch (e) {
    console.error('Failed to load hotkeys:', e);
  }
}

// The passive side of the cached quote: the bid to buy, the ask to sell, the last when that is absent or 0.
function passivePrice(symbol, side) {
  const quote = currentPrices[symbol];
  if (!quote) return null;
  const base = side === 'BUY' ? (quote.bid ? quote.bid : quote.last) : (quote.ask ? quote.ask : quote.last);
  return present(base) ? Number(base) : null;
}

function getLimitPrice(symbol, side, offset) {
  const base = passivePrice(symbol, side);
  if (base === null) return null;
  const off = offset ? Number(offset) : 0;
  const raw = side === 'BUY' ? base + off : base - off;
  const ticks = isSubPenny(raw) ? 10000 : 100;
  return Math.round(raw * ticks) / ticks;
}

function getPositionSide(symbol) {
  return cachedPositions[symbol] > 0 ? 'SELL' : 'BUY';
}

function hotkeyQuantity(binding) {
  if (present(binding.quantity) && Number(binding.quantity) !== 0) return Number(binding.quantity);
  const typed = readNumber(obQty);
  return typed === null ? 0 : typed;
}

async function dispatchHotkey(binding) {
  const symbol = orderBarSymbol();
  if (!symbol) {
    obStatus.textContent = 'Enter symbol first';
    return;
  }
  if (!connected) {
    obStatus.textContent = 'Not connected';
    return;
  }
  const action = binding.action;
  try {
    switch (action) {
      case 'close_position':
      case 'close_half': {
        const whole = action === 'close_position';
        const price = getLimitPrice(symbol, getPositionSide(symbol), binding.price_offset);
        const sent = invoke('close_symbol_position', { symbol, fraction: whole ? 1.0 : 0.5, price: present(price) ? price : null });
        obStatus.textContent = (whole ? 'Closing ' : 'Closing half ') + symbol + (price ? ' @ ' + price : '') + '...';
        await sent;
        obStatus.textContent = (whole ? 'Closed ' : 'Closed half ') + symbol;
        return;
      }
      case 'limit_buy':
      case 'limit_sell': {
        const buy = action === 'limit_buy';
        const side = buy ? 'BUY' : 'SELL';
        const quantity = hotkeyQuantity(binding);
        if (!(quantity > 0)) {
          obStatus.textContent = 'No quantity';
          return;
        }
        const price = getLimitPrice(symbol, side, binding.price_offset);
        if (price === null) {
          obStatus.textContent = 'No price data';
          return;
        }
        // The order goes out first; the message after it costs the order nothing.
        const sent = invoke('place_order', { symbol, side, orderType: 'LIMIT', quantity, price, tif: 'DAY' });
        const what = quantity + ' ' + symbol + ' @ ' + price;
        obStatus.textContent = (buy ? 'Buying ' : 'Selling ') + what + '...';
        await sent;
        obStatus.textContent = (buy ? 'Bought ' : 'Sold ') + what;
        return;
      }
      case 'market_buy':
      case 'market_sell': {
        const buy = action === 'market_buy';
        const quantity = hotkeyQuantity(binding);
        if (!(quantity > 0)) {
          obStatus.textContent = 'No quantity';
          return;
        }
        const sent = invoke('place_order', {
          symbol, side: buy ? 'BUY' : 'SELL', orderType: 'MARKET', quantity, price: null, tif: 'DAY',
        });
        const what = quantity + ' ' + symbol;
        obStatus.textContent = (buy ? 'Buying ' : 'Selling ') + what + '...';
        await sent;
        obStatus.textContent = (buy ? 'Bought ' : 'Sold ') + what;
        return;
      }
      case 'fill_half_bp':
        fillQtyFromBP(0.5);
        return;
      case 'fill_full_bp':
        fillQtyFromBP(1.0);
        return;
      default:
        obStatus.textContent = 'Unknown action: ' + action;
    }
  } catch (e) {
    obStatus.textContent = 'Error: ' + errText(e);
  }
}

function isTypingTarget(element) {
  if (!element) return false;
  const tag = element.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT';
}

function onKeyDown(e) {
  if (splashOpen) return;
  if (e.key === 'Escape') {
    e.preventDefault();
    if (configModalOpen) closeConfigModal();
    else openConfigModal();
    return;
  }
  if (e.ctrlKey && e.key === 'w') {
    e.preventDefault();
    invoke('close_window').catch(() => {});
    return;
  }
  if (configModalOpen) {
    if (e.key === 'Tab') keepTabInDialog(e);
    return;
  }
  if (isTypingTarget(document.activeElement)) return;

  const normal = normalizeKeyEvent(e);
  if (normal !== null && hotkeyMap.has(normal)) {
    e.preventDefault();
    const binding = hotkeyMap.get(normal);
    // A held key repeats about 25 times a second: only a fresh press may send an order.
    if (e.repeat && ORDER_ACTIONS.has(binding.action)) return;
    dispatchHotkey(binding);
    return;
  }

  switch (e.key) {
    case '?':
      e.preventDefault();
      showSplash();
      break;
    case 't':
      e.preventDefault();
      cycleTheme();
      break;
    case 'c':
      if (!connected) handleConnect();
      break;
    case 'd':
      if (connected) handleDisconnect();
      break;
    case 'b':
    case 's':
      if (connected) {
        e.preventDefault();
        const side = e.key === 'b' ? 'BUY' : 'SELL';
        setOrderSide(side);
        autoFillPrice(side);
        obSymbol.focus();
      }
      break;
    case 'l':
      if (connected) {
        e.preventDefault();
        toggleLocatePane();
      }
      break;
    case 'r':
      if (connected) {
        e.preventDefault();
        handleRefresh();
      }
      break;
    default:
      break;
  }
}

// ---- hotkey splash ---------------------------------------------------------------------------

function splashRow(key, label) {
  const row = document.createElement('div');
  row.className = 'splash-row';
  const keyElement = document.createElement('span');
  keyElement.className = 'splash-key';
  keyElement.textContent = key;
  const labelElement = document.createElement('span');
  labelElement.className = 'splash-action';
  labelElement.textContent = label;
  row.append(keyElement, labelElement);
  return row;
}

function splashTitle(text) {
  const title = document.createElement('div');
  title.className = 'splash-col-title';
  title.textContent = text;
  return title;
}

function bindingLabel(binding) {
  let label = ACTION_LABELS[binding.action] || String(binding.action);
  if (present(binding.quantity) && Number(binding.quantity) !== 0) label += ' (' + binding.quantity + ')';
  return label;
}

function clearSplashTimers() {
  clearTimeout(splashCloseTimer);
  clearTimeout(splashArmTimer);
  clearTimeout(splashFadeTimer);
  splashCloseTimer = splashArmTimer = splashFadeTimer = null;
  if (splashKeyHandler) {
    document.removeEventListener('keydown', splashKeyHandler);
    splashKeyHandler = null;
  }
}

function showSplash() {
  splashAppKeys.replaceChildren(splashTitle('App'), ...APP_KEYS.map(([key, text]) => splashRow(key, text)));
  const tradeRows = [splashTitle('Trading')];
  for (const binding of hotkeyMap.values()) tradeRows.push(splashRow(binding.key, bindingLabel(binding)));
  if (hotkeyMap.size === 0) {
    const row = document.createElement('div');
    row.className = 'splash-row';
    row.textContent = 'No hotkeys configured';
    tradeRows.push(row);
  }
  splashTradeKeys.replaceChildren(...tradeRows);

  clearSplashTimers();
  show(hotkeySplash, 'flex');
  hotkeySplash.classList.remove('fade-out');
  splashOpen = true;
  splashCloseTimer = setTimeout(dismissSplash, SPLASH_AUTO_CLOSE_MS);
  splashArmTimer = setTimeout(() => {
    splashKeyHandler = (e) => {
      e.preventDefault();
      dismissSplash();
    };
    document.addEventListener('keydown', splashKeyHandler);
  }, SPLASH_KEY_ARM_MS);
}

function dismissSplash() {
  if (!splashOpen) return;
  splashOpen = false;
  clearSplashTimers();
  hotkeySplash.classList.add('fade-out');
  splashFadeTimer = setTimeout(() => {
    hide(hotkeySplash);
    hotkeySplash.classList.remove('fade-out');
    splashFadeTimer = null;
  }, SPLASH_FADE_MS);
}

// ---- order bar -----------------------------------------------------------------------------

function setOrderSide(side) {
  const buy = side === 'BUY';
  obBuy.classList.toggle('active', buy);
  obSell.classList.toggle('active', !buy);
}

function getOrderSide() {
  return obBuy.classList.contains('active') ? 'BUY' : 'SELL';
}

function onOrderTypeChange() {
  const limit = obType.value === 'LIMIT';
  obPrice.disabled = !limit;
  obPrice.style.opacity = limit ? '1' : '0.4';
}

function onSymbolInput() {
  // A price taken from one symbol's quote is never sent for another.
  if (priceFilledFor !== null && orderBarSymbol() !== priceFilledFor) {
    obPrice.value = '';
    priceFilledFor = null;
  }
  clearTimeout(symbolTimer);
  symbolTimer = null;
  symbolLookupSeq += 1;
  const text = obSymbol.value.trim();
  if (!text) {
    obSymbolName.textContent = '';
    return;
  }
  symbolTimer = setTimeout(() => {
    symbolTimer = null;
    lookupSymbol(text);
  }, SYMBOL_LOOKUP_DELAY_MS);
}

function onSymbolKeyDown(e) {
  if (e.key !== 'Enter') return;
  e.preventDefault();
  lookupSymbol(obSymbol.value.trim());
}

async function lookupSymbol(query) {
  const seq = ++symbolLookupSeq;
  let info;
  try {
    info = await invoke('search_symbol', { query });
  } catch (e) {
    if (seq === symbolLookupSeq) obSymbolName.textContent = '';
    return;
  }
  if (seq !== symbolLookupSeq) return;
  if (info) {
    const symbol = info.symbol || query.toUpperCase();
    updateSymbolDisplay(symbol, info.description, info.borrow_status);
    if (connected) invoke('subscribe_quotes', { symbols: [symbol] }).catch(() => {});
  } else {
    obSymbolName.textContent = '';
    showBorrowStatus(null);
  }
}

// The back-end's rule, so the search answer and the updates show one badge: the first field
// whose name holds EASY_TO_BORROW decides, "true" easy, anything else hard; none, no status.
function borrowStatusOf(fields) {
  for (const [name, value] of Object.entries(fields)) {
    if (name.includes('EASY_TO_BORROW')) return value === 'true' ? 'ETB' : 'HTB';
  }
  return null;
}

function showBorrowStatus(borrowStatus) {
  if (borrowStatus) {
    obBorrow.textContent = borrowStatus;
    obBorrow.className = borrowStatus === 'ETB' ? 'etb' : 'htb';
  } else {
    obBorrow.textContent = '';
    obBorrow.className = '';
  }
}

function updateSymbolDisplay(symbol, description, borrowStatus) {
  obSymbolName.textContent = description || symbol;
  showBorrowStatus(borrowStatus);
  updateQuoteDisplay(symbol);
}

function quotePart(className, text) {
  const span = document.createElement('span');
  span.className = className;
  span.textContent = text;
  return span;
}

function updateQuoteDisplay(symbol) {
  const quote = currentPrices[symbol];
  if (!quote || (!present(quote.bid) && !present(quote.ask) && !present(quote.last))) {
    obQuote.replaceChildren();
    return;
  }
  const parts = document.createDocumentFragment();
  if (present(quote.bid)) parts.appendChild(quotePart('bid', fmtPrice(quote.bid)));
  if (present(quote.bid) && present(quote.ask)) {
    parts.append(' ', quotePart('sep', '/'), ' ');
  }
  if (present(quote.ask)) parts.appendChild(quotePart('ask', fmtPrice(quote.ask)));
  if (present(quote.last)) {
    const last = quotePart('last', 'Last: ');
    last.appendChild(quotePart('last-price', fmtPrice(quote.last)));
    parts.appendChild(last);
  }
  obQuote.replaceChildren(parts);
}

// The arrows step the price by its own tick, read before each step.
function fitPriceStep() {
  const price = readNumber(obPrice);
  obPrice.step = price !== null && price < 1 ? '0.0001' : '0.01';
}

function autoFillPrice(side) {
  const symbol = orderBarSymbol();
  const quote = symbol ? currentPrices[symbol] : undefined;
  if (!quote) return;
  const price = side === 'BUY' ? (quote.ask ? quote.ask : quote.last) : (quote.bid ? quote.bid : quote.last);
  if (present(price)) {
    obPrice.value = fmtPrice(price);
    priceFilledFor = symbol;
  }
}

function fillQtyFromBP(fraction) {
  const symbol = orderBarSymbol();
  if (!symbol) {
    obStatus.textContent = 'Enter symbol first';
    return;
  }
  const power = currentMetrics && present(currentMetrics.stockBuyingPower) ? Number(currentMetrics.stockBuyingPower) : 0;
  if (!(power > 0)) {
    obStatus.textContent = 'No buying power data';
    return;
  }
  const quote = currentPrices[symbol];
  const raw = quote ? (quote.ask ? quote.ask : quote.last) : undefined;
  const price = present(raw) ? Number(raw) : 0;
  if (!(price > 0)) {
    obStatus.textContent = 'No price data';
    return;
  }
  const shares = Math.floor((power * fraction) / price);
  if (shares < 1) {
    obStatus.textContent = 'Qty too small';
    return;
  }
  obQty.value = String(shares);
  obStatus.textContent = Math.round(fraction * 100) + '% BP = ' + shares + ' shares @ $' + fmtPrice(price);
}

async function handlePlaceOrder() {
  const symbol = orderBarSymbol();
  const side = getOrderSide();
  const orderType = obType.value;
  const quantity = readNumber(obQty);
  const price = orderType === 'LIMIT' ? readNumber(obPrice) : null;
  const tif = obTif.value;
  if (!symbol) {
    obStatus.textContent = 'Enter symbol';
    return;
  }
  if (!(quantity > 0)) {
    obStatus.textContent = 'Enter quantity';
    return;
  }
  if (orderType === 'LIMIT' && !(price > 0)) {
    obStatus.textContent = 'Enter price';
    return;
  }
  await runCommandOnce('send', async () => {
    obStatus.textContent = 'Sending...';
    obSend.disabled = true;
    try {
      await invoke('place_order', { symbol, side, orderType, quantity, price, tif });
      obStatus.textContent = 'Order sent';
    } catch (e) {
      obStatus.textContent = 'Error: ' + errText(e);
    } finally {
      obSend.disabled = false;
    }
  });
}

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

// The close is priced five of the quote's own ticks through it; a limit at or below 0 is no price.
function closeLimitPrice(symbol, side) {
  const base = passivePrice(symbol, side);
  return base === null ? null : getLimitPrice(symbol, side, CLOSE_OFFSET_TICKS * tickOf(base));
}

function handleClosePosition(positionCode, symbol) {
  return runCommandOnce('close ' + symbol.toUpperCase(), async () => {
    const side = cachedPositions[symbol.toUpperCase()] > 0 ? 'SELL' : 'BUY';
    const price = closeLimitPrice(symbol, side);
    if (present(price) && !(price > 0)) {
      obStatus.textContent = 'Close error: no price above 0 for ' + symbol;
      return;
    }
    try {
      await invoke('close_symbol_position', { symbol, fraction: 1.0, price: present(price) ? price : null });
      obStatus.textContent = 'Closed ' + symbol;
    } catch (e) {
      obStatus.textContent = 'Close error: ' + errText(e);
    }
  });
}

function handleCancelOrder(orderChainId) {
  return runCommandOnce('cancel ' + orderChainId, async () => {
    try {
      await invoke('cancel_order', { orderChainId });
    } catch (e) {
      obStatus.textContent = 'Cancel error: ' + errText(e);
    }
  });
}

// ---- short-locate pane ---------------------------------------------------------------------

function offerKey(request) {
  return String(request.id) + '\n' + String(request.quote && request.quote.expiresAt);
}

// An offer worth showing: quoted, and not one that already ran out and was declined.
function isLiveOffer(request) {
  return request.status === 'QUOTED' && Boolean(request.quote) && answeredOffers.get(offerKey(request)) !== 'expired';
}

function mergeLocate(request) {
  const index = locateHistory.findIndex((r) => r.id === request.id);
  if (index >= 0) locateHistory[index] = request;
  else locateHistory.unshift(request);
}

function destinationLabel(code) {
  let label = String(code).replace(/_/g, ' ');
  if (label.endsWith('SHORT LOCATE')) label = label.slice(0, -'SHORT LOCATE'.length);
  return label.trim();
}

function toggleLocatePane() {
  locatePaneOpen = !locatePaneOpen;
  if (locatePaneOpen) show(locatePane, 'flex');
  else hide(locatePane);
  locateToggle.classList.toggle('active', locatePaneOpen);
  if (locatePaneOpen) {
    locSymbol.focus();
    revealOffer();
  }
}

// A new offer runs out while the trader looks for it: scroll the pane so the whole quote
// box, Accept and Decline included, is in sight (its top first when it cannot all fit).
function revealOffer() {
  if (!offerToReveal || !locatePaneOpen || locateQuote.style.display === 'none') return;
  offerToReveal = false;
  const pane = locatePane.getBoundingClientRect();
  const box = locateQuote.getBoundingClientRect();
  if (box.bottom > pane.bottom) locatePane.scrollTop += Math.min(box.bottom - pane.bottom, box.top - pane.top);
  else if (box.top < pane.top) locatePane.scrollTop -= pane.top - box.top;
}

function updateLocateDestinations(codes) {
  const list = Array.isArray(codes) ? codes : [];
  const options = document.createDocumentFragment();
  for (const code of list) options.appendChild(new Option(destinationLabel(code), String(code)));
  locDest.replaceChildren(options);
  if (list.length > 0) show(locateToggle);
  else hide(locateToggle);
}

function showLocateQuote(request) {
  const quote = request.quote;
  show(locateQuote);
  lqSymbol.textContent = request.symbol;
  lqAvail.textContent = Number(quote.availableQuantity).toLocaleString();
  lqRate.textContent = '$' + Number(quote.ratePerShare).toFixed(4);
  lqTotal.textContent = '$' + Number(quote.totalCost).toFixed(2);
  const key = offerKey(request);
  if (key !== shownOfferKey) {
    shownOfferKey = key;
    offerToReveal = true;
  }
  startCountdown(quote.expiresAt);
  revealOffer();
}

function hideLocateQuote() {
  hide(locateQuote);
  stopCountdown();
  shownOfferKey = null;
  offerToReveal = false;
}

function declineExpiredOffer(request) {
  const key = offerKey(request);
  if (answeredOffers.has(key)) return;
  answeredOffers.set(key, 'expired');
  invoke('decline_short_locate', { locateId: request.id }).catch(() => {});
}

function startCountdown(expiresAt) {
  stopCountdown();
  if (!expiresAt) return;
  const expiry = new Date(expiresAt).getTime();
  if (Number.isNaN(expiry)) return;
  const tick = () => {
    const remaining = Math.max(0, Math.ceil((expiry - Date.now()) / 1000));
    lqCountdown.textContent = remaining + 's';
    if (remaining === 0) {
      lqCountdown.textContent = 'Expired';
      lqCountdown.className = 'urgent';
      stopCountdown();
      if (activeLocate) {
        declineExpiredOffer(activeLocate);
        activeLocate = null;
      }
      hideLocateQuote();
      return;
    }
    lqCountdown.className = remaining <= 10 ? 'urgent' : remaining <= 30 ? 'warning' : '';
  };
  locateCountdownTimer = setInterval(tick, COUNTDOWN_TICK_MS);
  tick();
}

function stopCountdown() {
  if (locateCountdownTimer !== null) {
    clearInterval(locateCountdownTimer);
    locateCountdownTimer = null;
  }
}

function locateStatusClass(status) {
  if (status === 'ACCEPTED') return 'positive';
  if (status === 'DECLINED' || status === 'FAILED' || status === 'EXPIRED') return 'negative';
  if (status === 'QUOTED') return 'accent';
  return '';
}

function renderLocateHistory() {
  if (locateHistory.length === 0) {
    locateBody.replaceChildren();
    show(locateEmpty);
    return;
  }
  hide(locateEmpty);
  const rows = document.createDocumentFragment();
  for (const r of locateHistory) {
    const row = document.createElement('tr');
    td(row, r.symbol || '?');
    td(row, Number(r.requestedQuantity || 0).toLocaleString(), 'num');
    td(row, r.quote && present(r.quote.ratePerShare) ? '$' + Number(r.quote.ratePerShare).toFixed(4) : '--', 'num');
    td(row, r.status || '?', locateStatusClass(r.status));
    td(row, localTimeOf(r.createdAt));
    if (LOCATE_DONE_STATUSES.has(r.status)) row.style.opacity = '0.5';
    rows.appendChild(row);
  }
  locateBody.replaceChildren(rows);
}

async function onLocateSubmit() {
  if (locSubmit.disabled) return;
  const symbol = locSymbol.value.trim().toUpperCase();
  const quantity = readWholeCount(locQty);
  const destination = locDest.value;
  if (!symbol) {
    locStatus.textContent = 'Enter symbol';
    return;
  }
  if (quantity === null || quantity <= 0) {
    locStatus.textContent = 'Enter quantity';
    return;
  }
  if (!destination) {
    locStatus.textContent = 'No destination';
    return;
  }
  await runCommandOnce('request locate', async () => {
    locSubmit.disabled = true;
    locStatus.textContent = 'Requesting...';
    try {
      await invoke('request_short_locate', { symbol, quantity, destination });
      locStatus.textContent = 'Locate requested for ' + symbol;
    } catch (e) {
      locStatus.textContent = 'Error: ' + errText(e);
    } finally {
      locSubmit.disabled = false;
    }
  });
}

// One answer to an offer at a time; once pressed, the offer is the trader's to answer.
async function decideLocate(command, button, doneText, errorPrefix) {
  if (!activeLocate) return;
  const { id, symbol } = activeLocate;
  const key = offerKey(activeLocate);
  if (!answeredOffers.has(key)) answeredOffers.set(key, 'pressed');
  await runCommandOnce('answer locate ' + id, async () => {
    button.disabled = true;
    try {
      await invoke(command, { locateId: id });
      locStatus.textContent = doneText + symbol;
    } catch (e) {
      locStatus.textContent = errorPrefix + errText(e);
    } finally {
      button.disabled = false;
    }
  });
}

function onLocateUpdate(event) {
  const request = event && event.payload;
  if (!request || !request.id) return;
  mergeLocate(request);
  if (isLiveOffer(request)) {
    activeLocate = request;
    showLocateQuote(request);
  } else if (activeLocate && activeLocate.id === request.id) {
    activeLocate = null;
    hideLocateQuote();
  }
  renderLocateHistory();
  if (!locatePaneOpen && locateToggle.style.display !== 'none') toggleLocatePane();
}

function onLocateDestinations(event) {
  updateLocateDestinations(event && event.payload);
}

// ---- wiring ------------------------------------------------------------------------------------

listen('connection-status', onConnectionStatus);
listen('hotkeys-updated', () => loadHotkeys());
listen('state-update', onStateUpdate);
listen('short-locate-destinations', onLocateDestinations);
listen('short-locate-update', onLocateUpdate);

document.addEventListener('keydown', onKeyDown);
document.addEventListener('focusin', onFocusIn);

onButtonClick(connectBtn, () => {
  if (connected) handleDisconnect();
  else handleConnect();
});
accountSelect.addEventListener('change', onAccountChange);

resizeHandle.addEventListener('mousedown', onDragStart);
document.addEventListener('mousemove', onDragMove);
document.addEventListener('mouseup', onDragEnd);

obBuy.addEventListener('click', () => setOrderSide('BUY'));
obSell.addEventListener('click', () => setOrderSide('SELL'));
obType.addEventListener('change', onOrderTypeChange);
onButtonClick(obSend, handlePlaceOrder);
obSymbol.addEventListener('input', onSymbolInput);
obSymbol.addEventListener('keydown', onSymbolKeyDown);
obPrice.addEventListener('input', () => { priceFilledFor = null; });
obPrice.addEventListener('keydown', fitPriceStep);
obPrice.addEventListener('wheel', fitPriceStep);

configForm.addEventListener('submit', onConfigSubmit);
cfgCancel.addEventListener('click', closeConfigModal);
cfgBroker.addEventListener('change', updateBrokerFields);
cfgPassToggle.addEventListener('click', () => {
  cfgPass.type = cfgPass.type === 'password' ? 'text' : 'password';
});

locateToggle.addEventListener('click', toggleLocatePane);
locateClose.addEventListener('click', toggleLocatePane);
onButtonClick(locSubmit, onLocateSubmit);
locSymbol.addEventListener('keydown', (e) => {
  if (e.key !== 'Enter') return;
  e.preventDefault();
  locSubmit.click();
});
onButtonClick(lqAccept, () => decideLocate('accept_short_locate', lqAccept, 'Accepted ', 'Accept error: '));
onButtonClick(lqDecline, () => decideLocate('decline_short_locate', lqDecline, 'Declined ', 'Decline error: '));

init();
