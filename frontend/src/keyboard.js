// ---- keyboard and hotkeys ------------------------------------------------------------------

const hotkeySplash = $('hotkey-splash');
const splashAppKeys = $('splash-app-keys');
const splashTradeKeys = $('splash-trade-keys');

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

const SPLASH_AUTO_CLOSE_MS = 4000;
const SPLASH_KEY_ARM_MS = 50;
const SPLASH_FADE_MS = 300;

// Key in normal form to its binding.
const hotkeyMap = new Map();
let splashOpen = false;
let splashCloseTimer = null;
let splashArmTimer = null;
let splashFadeTimer = null;
let splashKeyHandler = null;

function bindKeyboard() {
  document.addEventListener('keydown', onKeyDown);
}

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
  const typed = typedQuantity();
  return typed === null ? 0 : typed;
}

// The message once a command sent from a key has ended: its own text, or the error.
function reportWhenDone(sent, doneText) {
  sent.then(
    () => setOrderMessage(doneText),
    (e) => setOrderMessage('Error: ' + errText(e)),
  );
}

// A limit or market order from a binding; a limit is priced from the cached quote.
// From the key to invoke only plain calls: an async function on the way costs the
// order a promise set-up before it goes out.
function sendHotkeyOrder(symbol, binding, orderType, side) {
  const quantity = hotkeyQuantity(binding);
  if (!(quantity > 0)) {
    setOrderMessage('No quantity');
    return;
  }
  let price = null;
  if (orderType === 'LIMIT') {
    price = getLimitPrice(symbol, side, binding.price_offset);
    if (price === null) {
      setOrderMessage('No price data');
      return;
    }
  }
  // The order goes out first; the message after it costs the order nothing.
  const sent = invoke('place_order', { symbol, side, orderType, quantity, price, tif: 'DAY' });
  const what = quantity + ' ' + symbol + (orderType === 'LIMIT' ? ' @ ' + price : '');
  const buy = side === 'BUY';
  setOrderMessage((buy ? 'Buying ' : 'Selling ') + what + '...');
  reportWhenDone(sent, (buy ? 'Bought ' : 'Sold ') + what);
}

function dispatchHotkey(binding) {
  const symbol = orderBarSymbol();
  if (!symbol) {
    setOrderMessage('Enter symbol first');
    return;
  }
  if (!connected) {
    setOrderMessage('Not connected');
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
        setOrderMessage((whole ? 'Closing ' : 'Closing half ') + symbol + (price ? ' @ ' + price : '') + '...');
        reportWhenDone(sent, (whole ? 'Closed ' : 'Closed half ') + symbol);
        return;
      }
      case 'limit_buy':
        sendHotkeyOrder(symbol, binding, 'LIMIT', 'BUY');
        return;
      case 'limit_sell':
        sendHotkeyOrder(symbol, binding, 'LIMIT', 'SELL');
        return;
      case 'market_buy':
        sendHotkeyOrder(symbol, binding, 'MARKET', 'BUY');
        return;
      case 'market_sell':
        sendHotkeyOrder(symbol, binding, 'MARKET', 'SELL');
        return;
      case 'fill_half_bp':
        fillQtyFromBP(0.5);
        return;
      case 'fill_full_bp':
        fillQtyFromBP(1.0);
        return;
      default:
        setOrderMessage('Unknown action: ' + action);
    }
  } catch (e) {
    setOrderMessage('Error: ' + errText(e));
  }
}

function isTypingTarget(element) {
  if (!element) return false;
  const tag = element.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT';
}

// A hotkey pressed in a field does not trade, nor may it spoil the field: a character picks
// a select's option by its first letter, and one that is no part of a number empties a
// number field (WebKitGTK).
function keyWouldSpoil(element, e) {
  if (typeof e.key !== 'string' || e.key.length !== 1) return false;
  if (element.tagName === 'SELECT') return true;
  return element.type === 'number' && !/^[0-9.eE+-]$/.test(e.key);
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
    if (isTabKey(e)) keepTabInDialog(e);
    return;
  }
  const normal = normalizeKeyEvent(e);
  if (isTypingTarget(document.activeElement)) {
    if (normal !== null && hotkeyMap.has(normal) && keyWouldSpoil(document.activeElement, e)) e.preventDefault();
    return;
  }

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
        beginOrder(e.key === 'b' ? 'BUY' : 'SELL');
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

