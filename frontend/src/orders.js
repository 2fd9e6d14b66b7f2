// ---- orders table and session P&L ----------------------------------------------------

const ordCount = $('ord-count');
const ordersBody = $('orders-body');
const ordersEmpty = $('orders-empty');

const FINAL_STATUSES = new Set(['FILLED', 'COMPLETED', 'CANCELLED', 'CANCELED', 'REJECTED', 'EXPIRED']);
const PARCEL_EPSILON = 0.0001;

// The session's order history: history key to the latest order seen under it, in first-seen order.
const sessionOrders = new Map();

// A disconnect and an account switch start the history afresh.
function clearOrderHistory() {
  sessionOrders.clear();
}

// An ended connection empties the table; the history stays until it is cleared.
function clearOrdersTable() {
  ordersBody.replaceChildren();
  ordCount.textContent = '0';
  show(ordersEmpty);
}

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

