// ---- connection ------------------------------------------------------------------------
// The toolbar's Connect button, dot and account select, the metrics bar, the positions table
// and the footer time: what a connection shows, and the caches its state updates fill.

const connectBtn = $('connect-btn');
const statusDot = $('status-dot');
const accountSelect = $('account-select');
const accountDesc = $('account-desc');

const mEquity = $('m-equity');
const mBp = $('m-bp');
const mOpenpl = $('m-openpl');
const mDayrpl = $('m-dayrpl');
const mMargin = $('m-margin');

const posCount = $('pos-count');
const positionsBody = $('positions-body');
const positionsEmpty = $('positions-empty');

const lastUpdate = $('last-update');

const FOOTER_UPDATE_MS = 1000;

let currentBrokerLabel = 'Disconnected';
// The broker type the connection's own get_config gave; the dialog's select may show another.
let brokerType = 'dxtrade';
let updatePending = false;
// A second connect while one runs would open a second broker session.
let connectInFlight = false;

// The broker type a get_config answer names ("dxtrade" when it names none), shown in the dialog too.
function takeBrokerType(config) {
  brokerType = (config && config.broker_type) || 'dxtrade';
  showDialogBrokerType(brokerType);
}

function brokerLabel(type) {
  if (type === 'dxtrade') return 'dxTrade';
  if (type === 'ibkr') return 'IBKR';
  return type;
}

function bindConnection() {
  onButtonClick(connectBtn, onConnectClick);
  accountSelect.addEventListener('change', onAccountChange);
}

// ---- start-up --------------------------------------------------------------------------

async function init() {
  await loadHotkeys();
  try {
    const config = await invoke('get_config');
    if (config && config.theme) applyTheme(config.theme);
    takeBrokerType(config);
  } catch (e) {
    console.error('Failed to load theme:', e);
  }
  showSplash();
  try {
    const answer = await invoke('get_state');
    if (answer && answer.connected && answer.state) {
      connected = true;
      showConnection();
      renderPicture(answer.state);
    }
  } catch (e) {
    console.error('init failed:', e);
  }
}

// ---- connect, disconnect and the state events ----------------------------------------------

async function handleConnect() {
  if (connectInFlight) return;
  connectInFlight = true;
  connectBtn.disabled = true;
  try {
    takeBrokerType(await invoke('get_config'));
    currentBrokerLabel = brokerLabel(brokerType);
    setStatus('Connecting to ' + currentBrokerLabel + '\u2026');
    await invoke('connect');
    invoke('get_short_locate_destinations').then((list) => {
      if (Array.isArray(list) && list.length > 0) updateLocateDestinations(list);
    }, () => {});
  } catch (e) {
    setStatus('Error: ' + errText(e));
  } finally {
    connectInFlight = false;
    connectBtn.disabled = false;
  }
}

async function handleDisconnect() {
  connectBtn.disabled = true;
  clearOrderHistory();
  try {
    await invoke('disconnect');
  } catch (e) {
    setStatus('Error: ' + errText(e));
  }
  connectBtn.disabled = false;
}

async function handleRefresh() {
  setStatus('Refreshing\u2026');
  try {
    await invoke('refresh');
    setStatus('Refreshed');
  } catch (e) {
    setStatus('Refresh error: ' + errText(e));
  }
}

function onConnectClick() {
  if (connected) handleDisconnect();
  else handleConnect();
}

// The toolbar, the order bar and the account select as `connected` has them.
function showConnection() {
  statusDot.className = connected ? 'connected' : 'disconnected';
  if (connected) {
    currentBrokerLabel = brokerLabel(brokerType);
    setStatus(currentBrokerLabel);
    connectBtn.textContent = 'Disconnect';
    connectBtn.classList.add('connected');
  } else {
    setStatus('Disconnected');
    connectBtn.textContent = 'Connect';
    connectBtn.classList.remove('connected');
  }
  showOrderBar(connected);
  if (connected) show(accountSelect);
  else hide(accountSelect);
}

function onConnectionStatus(event) {
  const payload = (event && event.payload) || {};
  connected = payload.connected === true;
  connectBtn.disabled = false;
  showConnection();
  if (!connected) clearConnectionView();
}

function clearConnectionView() {
  setOrderMessage('');
  accountSelect.replaceChildren();
  accountSelect.dataset.ids = '';
  accountDesc.textContent = '';
  updateMetrics(null);
  positionsBody.replaceChildren();
  posCount.textContent = '0';
  show(positionsEmpty);
  clearOrdersTable();
  clearLocateView();
  lastUpdate.textContent = '--';
  // Quotes, metrics and positions of an ended session must never price or size the next one's orders.
  currentPrices = Object.create(null);
  currentMetrics = null;
  cachedPositions = Object.create(null);
}

// The metrics, both tables and the account, from one picture of the account state.
function renderPicture(state) {
  updateMetrics(state.metrics);
  updatePositions(state.positions);
  updateOrders(state.orders);
  updateAccountInfo(state.current_account);
  updateAccountSelect(state.accounts, state.current_account);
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

  renderPicture(state);

  const symbol = orderBarSymbol();
  if (state.prices && typeof state.prices === 'object') {
    if (connected) for (const key of Object.keys(state.prices)) currentPrices[key] = state.prices[key];
    if (symbol && currentPrices[symbol]) updateQuoteDisplay(symbol);
  }

  if (Array.isArray(state.short_locate_requests) && state.short_locate_requests.length > 0) {
    takeLocateRequests(state.short_locate_requests);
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

function positionCode(p) {
  return (p.positionKey && p.positionKey.positionCode) || '';
}

function positionSymbol(p) {
  return p.symbol || positionCode(p) || '?';
}

function positionQuantity(p) {
  return present(p.quantity) ? Number(p.quantity) : 0;
}

// The positions table, a row per position.
const POSITION_COLUMNS = [
  { head: 'Symbol', reads: ['symbol', 'positionKey'], text: positionSymbol },
  { head: 'Qty', reads: ['quantity'], className: 'num', text: (p) => positionQuantity(p).toFixed(1),
    classOf: (p) => 'num ' + (positionQuantity(p) >= 0 ? 'positive' : 'negative') },
  { head: 'Cost', reads: ['cost'], className: 'num', text: (p) => fmt(p.cost) },
  { head: 'Cost Basis', reads: ['costBasis'], className: 'num', text: (p) => fmtPrice(p.costBasis) },
  ROW_BUTTON_COLUMN,
];

function positionRowSpec(p) {
  const code = positionCode(p);
  const cells = columnCells(POSITION_COLUMNS, p);
  const close = positionQuantity(p) !== 0;
  return { code, symbol: positionSymbol(p), cells, close, sig: JSON.stringify([code, close, ...cells]) };
}

function buildPositionRow(layout) {
  const row = document.createElement('tr');
  const action = appendCells(row, POSITION_COLUMNS, layout.cells);
  if (layout.close) action.appendChild(rowButton('btn-close', 'Close', () => handleClosePosition(layout.code, layout.symbol)));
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
  setText(accountDesc, brokerText(parts.join(' \u00b7 ')));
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
      options.appendChild(new Option(brokerText(parts.join(' \u00b7 ')), String(a.id)));
    }
    accountSelect.replaceChildren(options);
    accountSelect.dataset.ids = ids;
  }
  if (current && accountSelect.value !== String(current.id)) accountSelect.value = String(current.id);
}

async function onAccountChange() {
  const accountId = accountSelect.value;
  if (!accountId) return;
  clearOrderHistory();
  setStatus('Switching\u2026');
  try {
    await invoke('switch_account', { accountId });
  } catch (e) {
    setStatus('Switch failed: ' + errText(e));
  }
}
