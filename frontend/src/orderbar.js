// ---- order bar -----------------------------------------------------------------------------
// The manual order ticket, where the hotkeys also find their symbol and quantity, and the
// handlers of the tables' row buttons. Its message line is every pane's for order messages.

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

const SYMBOL_LOOKUP_DELAY_MS = 350;
const CLOSE_OFFSET_TICKS = 5;

let symbolTimer = null;
// Only the answer to the field's current text may write the name, the badge and the quote:
// every edit and every lookup moves this on, so an answer still on its way is stale.
let symbolLookupSeq = 0;
// The symbol whose quote filled the price field; null once the trader typed the price.
let priceFilledFor = null;

function bindOrderBar() {
  obBuy.addEventListener('click', () => setOrderSide('BUY'));
  obSell.addEventListener('click', () => setOrderSide('SELL'));
  obType.addEventListener('change', onOrderTypeChange);
  obType.addEventListener('change', onChoiceMade);
  obTif.addEventListener('change', onChoiceMade);
  onButtonClick(obSend, handlePlaceOrder);
  obSymbol.addEventListener('input', onSymbolInput);
  obSymbol.addEventListener('keydown', onSymbolKeyDown);
  obPrice.addEventListener('input', onPriceInput);
  obPrice.addEventListener('keydown', fitPriceStep);
  obPrice.addEventListener('wheel', fitPriceStep);
}

function setOrderMessage(text) {
  obStatus.textContent = text;
}

// The bar is shown only while connected. A hidden field keeps the focus, and the key that
// reconnects would be typed into it.
function showOrderBar(shown) {
  if (!shown && orderBar.contains(document.activeElement)) document.activeElement.blur();
  orderBar.classList.toggle('hidden', !shown);
}

function orderBarSymbol() {
  return obSymbol.value.trim().toUpperCase();
}

// The quantity field's number, or null.
function typedQuantity() {
  return readNumber(obQty);
}

// The b and s keys: a new order on that side, priced from the quote, symbol field focused.
function beginOrder(side) {
  setOrderSide(side);
  autoFillPrice(side);
  obSymbol.focus();
}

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

// A select has done its job once a choice is made: the keys go back to the hotkeys.
function onChoiceMade(e) {
  e.target.blur();
}

function onSymbolInput() {
  // A price taken from one symbol's quote is never sent for another.
  if (priceFilledFor !== null && orderBarSymbol() !== priceFilledFor) {
    showPrice('');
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

function onPriceInput() {
  priceFilledFor = null;
  fitPriceStep();
}

// Enter looks up at once, in place of the lookup the typing still had pending.
function onSymbolKeyDown(e) {
  if (e.key !== 'Enter') return;
  e.preventDefault();
  clearTimeout(symbolTimer);
  symbolTimer = null;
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
  obSymbolName.textContent = brokerText(description || symbol);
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

// The arrows, the wheel and the spin buttons step the price by the tick of the price shown:
// fitted whenever the value changes, and again before a key or wheel step.
function fitPriceStep() {
  const price = readNumber(obPrice);
  obPrice.step = price !== null && price < 1 ? '0.0001' : '0.01';
}

// Every value the page puts in the price field brings its own step.
function showPrice(text) {
  obPrice.value = text;
  fitPriceStep();
}

function autoFillPrice(side) {
  const symbol = orderBarSymbol();
  const quote = symbol ? currentPrices[symbol] : undefined;
  if (!quote) return;
  const price = side === 'BUY' ? (quote.ask ? quote.ask : quote.last) : (quote.bid ? quote.bid : quote.last);
  if (present(price)) {
    showPrice(fmtPrice(price));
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
      obStatus.textContent = 'Close error: no price above 0 for ' + brokerText(symbol);
      return;
    }
    try {
      await invoke('close_symbol_position', { symbol, fraction: 1.0, price: present(price) ? price : null });
      obStatus.textContent = 'Closed ' + brokerText(symbol);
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

