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

// The orders table, a row per order. The P&L column's text and class are the row's own figures.
const ORDER_COLUMNS = [
  { head: 'Symbol', reads: ['instrument'], text: (o) => o.instrument || '?' },
  { head: 'Side', reads: ['side'], font: 'buy', classOf: (o) => (o.side === 'BUY' ? 'buy' : 'sell'), text: (o) => o.side || '?' },
  { head: 'Type', reads: ['type'], text: (o) => o.type || '?' },
  { head: 'Qty', reads: ['quantity'], className: 'num', digits: true, text: (o) => Math.abs(Number(o.quantity || 0)).toFixed(1) },
  { head: 'Limit', reads: ['limitPrice'], className: 'num', digits: true, text: (o) => fmtPrice(o.limitPrice) },
  { head: 'Fill', reads: ['averagePrice'], className: 'num', digits: true, text: (o) => fmtPrice(o.averagePrice) },
  { head: 'P&L', reads: [], className: 'num', digits: true, bold: true, classOf: (o, row) => row.pnlClass, text: (o, row) => row.pnlText },
  { head: 'Status', reads: ['status'], text: (o) => o.status || '?' },
  { head: 'Time', reads: ['transactionTime', 'issueTime'], digits: true, text: (o) => orderTimeOfDay(orderTimeText(o)) },
  ROW_BUTTON_COLUMN,
];

// What of an order its row and the P&L read beside its columns: the history key, the Cancel
// button and the dimming, the fills the P&L matches and the times that order the rows. The
// legs are read for the first leg's effect alone, which the view holds after these.
const ORDER_ROW_READS = ['orderChainId', 'orderId', 'instrument', 'side', 'status', 'averagePrice', 'filledQuantity',
  'transactionTime', 'issueTime'];

// Equal views render the same.
const ORDER_VIEW_KEYS = columnReads(ORDER_COLUMNS, ORDER_ROW_READS);

function orderView(order) {
  const view = ORDER_VIEW_KEYS.map((k) => order[k]);
  view.push(firstLegEffect(order));
  return view;
}

function sameOrderView(order, view) {
  for (let i = 0; i < ORDER_VIEW_KEYS.length; i++) if (order[ORDER_VIEW_KEYS[i]] !== view[i]) return false;
  return firstLegEffect(order) === view[ORDER_VIEW_KEYS.length];
}

// The history the orders table was last built from, and the rows it shows.
let ordersShown = { views: [], rows: [] };

// Whether the body still holds the rows last put there (a disconnect empties it).
function orderRowsShown() {
  const { rows } = ordersShown;
  return rows.length > 0 && ordersBody.childElementCount === rows.length && ordersBody.firstChild === rows[0] &&
    ordersBody.lastChild === rows[rows.length - 1];
}

function ordersTableCurrent(history) {
  const { views } = ordersShown;
  if (views.length !== history.length || !orderRowsShown()) return false;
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
  const bold = hasChain && pnl.has(key);
  const row = { key, bold, cancel: hasChain && !final, final, pnlText: '--', pnlClass: 'num', cells: null, sig: '' };
  if (bold) {
    const result = pnl.get(key);
    row.pnlText = (result >= 0 ? '+' : '') + result.toFixed(2);
    row.pnlClass = 'num ' + (result >= 0 ? 'positive' : 'negative');
  }
  row.cells = columnCells(ORDER_COLUMNS, o, row);
  row.sig = JSON.stringify([bold, row.cancel ? key : null, final, ...row.cells]);
  return row;
}

function buildOrderRow(layout) {
  const row = document.createElement('tr');
  const action = appendCells(row, ORDER_COLUMNS, layout.cells, layout.bold);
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
    orderWindow.layouts = [];
    return;
  }
  hide(ordersEmpty);
  // Sorting and matching depend on the history alone: an unchanged one is already on screen.
  if (ordersTableCurrent(history)) return;
  const newest = history.slice().sort(newestFirst);
  const oldest = newest.slice().sort(oldestFirst);
  const pnl = computeSessionPnl(oldest);
  orderWindow.layouts = newest.map((o) => orderRowSpec(o, pnl));
  setOrderColumnWidths(orderWindow.layouts);
  renderOrderWindow();
  ordersShown.views = history.map(orderView);
}

// ---- orders table: the rows in view ----------------------------------------------------

// A book of thousands would be laid out and painted whole on every change. The body holds
// only the rows in view and a screenful either side; a spacer row stands for the rows
// beyond each end. The spacers hold, in cells of no height, every column's widest texts,
// so the columns are as wide as the whole book needs wherever it is scrolled.
const ORDER_ROWS_BEYOND_VIEW = 20;

// The spacers measure each column but the button's: its texts, in its font (the cell's class
// as far as it sets the font), and in bold too where its texts are bold in a bold row.
function spacerRow(sig) {
  const row = document.createElement('tr');
  row.className = 'rows-beyond-view';
  const lines = ORDER_COLUMNS.map((column) => {
    const cell = td(row, '', column.font || column.className);
    if (column === ROW_BUTTON_COLUMN) return null;
    const plain = document.createElement('div');
    cell.appendChild(plain);
    if (!column.bold) return [plain];
    const bold = document.createElement('div');
    bold.style.fontWeight = '600';
    cell.appendChild(bold);
    return [plain, bold];
  });
  return { sig, node: row, lines };
}

const orderRowsAbove = spacerRow('rows above');
const orderRowsBelow = spacerRow('rows below');

// One text of each shape per column, sorted: digits share one advance in the page's
// monospace faces and in tabular figures, so "0" stands for every digit.
function setOrderColumnWidths(layouts) {
  ORDER_COLUMNS.forEach((column, c) => {
    if (column === ROW_BUTTON_COLUMN) return;
    const texts = column.bold ? [new Set(), new Set()] : [new Set()];
    for (const layout of layouts) {
      const text = brokerText(layout.cells[c]);
      texts[column.bold && layout.bold ? 1 : 0].add(column.digits ? text.replace(/[0-9]/g, '0') : text);
    }
    texts.forEach((set, b) => {
      const lines = [...set].sort().join('\n');
      setText(orderRowsAbove.lines[c][b], lines);
      setText(orderRowsBelow.lines[c][b], lines);
    });
  });
}

// The layouts of the table's rows (newest first), the part of them in the body, and what
// the window was last measured as. Measured by bench/page_render_bench.js (1,000 orders).
const orderWindow = { layouts: [], start: 0, end: 0, rowHeight: 0, bodyTop: 0, scrollTop: 0, viewHeight: 0 };

// The rows in view: the first and how many.
function orderRowsInView() {
  const { rowHeight, bodyTop, scrollTop, viewHeight } = orderWindow;
  const height = rowHeight || 1;
  return [Math.max(0, Math.floor((scrollTop - bodyTop) / height)), Math.ceil(viewHeight / height) + 1];
}

// The first and past-the-last row to put in the body: those in view, a screenful (at least
// ORDER_ROWS_BEYOND_VIEW) either side, and the focused one. The window starts at an odd row
// (when not at the first) so the spacer before it keeps the rows' stripes.
function orderRowRange(count, focused) {
  const [first, inView] = orderRowsInView();
  const beyond = Math.max(ORDER_ROWS_BEYOND_VIEW, inView);
  let start = Math.max(0, first - beyond);
  let end = Math.min(count, first + inView + beyond);
  if (focused >= 0) {
    start = Math.min(start, focused);
    end = Math.max(end, focused + 1);
  }
  if (start > 0 && start % 2 === 0) start -= 1;
  return [start, end];
}

// The row of the focused element, found in the layouts by its signature near where it was.
function focusedOrderRow() {
  const active = document.activeElement;
  if (!active || !ordersBody.contains(active)) return -1;
  const row = active.closest('tr');
  const sig = rowSignatures.get(row);
  const was = orderWindow.start + ordersShown.rows.indexOf(row) - (orderWindow.start > 0 ? 1 : 0);
  let best = -1;
  orderWindow.layouts.forEach((layout, i) => {
    if (layout.sig === sig && (best < 0 || Math.abs(i - was) < Math.abs(best - was))) best = i;
  });
  return best;
}

function renderOrderWindow() {
  const { layouts } = orderWindow;
  const [start, end] = orderRowRange(layouts.length, focusedOrderRow());
  orderWindow.start = start;
  orderWindow.end = end;
  const shown = layouts.slice(start, end);
  if (start > 0) shown.unshift(orderRowsAbove);
  if (end < layouts.length) shown.push(orderRowsBelow);
  renderRows(ordersBody, shown, (layout) => layout.node || buildOrderRow(layout));
  ordersShown.rows = Array.from(ordersBody.children);
  if (!orderWindow.rowHeight) measureOrderWindow();
  setOrderSpacers();
}

function setOrderSpacers() {
  const { layouts, start, end, rowHeight } = orderWindow;
  const height = (spacer, rows) => {
    const px = rows * rowHeight + 'px';
    if (spacer.node.style.height !== px) spacer.node.style.height = px;
  };
  height(orderRowsAbove, start);
  height(orderRowsBelow, layouts.length - end);
}

// Reads the section's scroll offset and the rows' height; only where the layout is already
// done (a scroll or resize) or once, before the first render. The height is taken from the
// second row on: the first one of the body also carries half the header's bottom border.
function measureOrderWindow() {
  orderWindow.scrollTop = ordersSection.scrollTop;
  orderWindow.viewHeight = ordersSection.clientHeight;
  const rows = ordersShown.rows.filter((r) => r !== orderRowsAbove.node && r !== orderRowsBelow.node);
  if (rows.length === 0) return;
  const last = rows[rows.length - 1].getBoundingClientRect();
  const height = rows.length > 1 ? (last.bottom - rows[1].getBoundingClientRect().top) / (rows.length - 1) : last.height;
  if (height > 0) orderWindow.rowHeight = height;
  orderWindow.bodyTop = ordersBody.getBoundingClientRect().top - ordersSection.getBoundingClientRect().top +
    ordersSection.scrollTop;
}

// Moves the window with the view, a step of two rows at a time: the body then holds what a
// full rebuild at this scroll offset would.
function followOrderScroll() {
  if (!orderRowsShown()) return;
  const height = orderWindow.rowHeight;
  measureOrderWindow();
  const { layouts, start, end } = orderWindow;
  const [wantStart, wantEnd] = orderRowRange(layouts.length, focusedOrderRow());
  if (wantStart !== start || wantEnd !== end) renderOrderWindow();
  else if (orderWindow.rowHeight !== height) setOrderSpacers();
}

// The orders table follows its scroll and the sizes of its section and rows.
function bindOrdersTable() {
  ordersSection.addEventListener('scroll', followOrderScroll, { passive: true });
  new ResizeObserver(followOrderScroll).observe(ordersSection);
  new ResizeObserver(followOrderScroll).observe(ordersBody);
}
