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

