// ---- short-locate pane ---------------------------------------------------------------------
// The Locate button, the pane with its request form, the offer's quote box and the history.

const locateToggle = $('locate-toggle');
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

const LOCATE_DONE_STATUSES = new Set(['ACCEPTED', 'DECLINED', 'EXPIRED', 'FAILED']);
const COUNTDOWN_TICK_MS = 1000;

let locatePaneOpen = false;
// The quoted request shown in the quote box.
let activeLocate = null;
// This session's requests, newest first, one per id.
let locateHistory = [];
let locateCountdownTimer = null;
// How the page answered each offer (id and expiry): 'expired' once declined at expiry, so a stale
// QUOTED copy is neither shown nor declined again; 'pressed' once Accept or Decline was pressed,
// so its expiry never declines it.
const answeredOffers = new Map();
// The offer last shown in the quote box, and whether it still has to be scrolled into view.
let shownOfferKey = null;
let offerToReveal = false;

function bindLocate() {
  locateToggle.addEventListener('click', toggleLocatePane);
  locateClose.addEventListener('click', toggleLocatePane);
  onButtonClick(locSubmit, onLocateSubmit);
  locSymbol.addEventListener('keydown', onLocateSymbolKeyDown);
  onButtonClick(lqAccept, () => decideLocate('accept_short_locate', lqAccept, 'Accepted ', 'Accept error: '));
  onButtonClick(lqDecline, () => decideLocate('decline_short_locate', lqDecline, 'Declined ', 'Decline error: '));
}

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
  return brokerText(label.trim());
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
  lqSymbol.textContent = brokerText(request.symbol);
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

// The history table, a row per request, newest first.
const LOCATE_COLUMNS = [
  { head: 'Symbol', reads: ['symbol'], text: (r) => r.symbol || '?' },
  { head: 'Qty', reads: ['requestedQuantity'], className: 'num', text: (r) => Number(r.requestedQuantity || 0).toLocaleString() },
  { head: 'Rate', reads: ['quote'], className: 'num',
    text: (r) => (r.quote && present(r.quote.ratePerShare) ? '$' + Number(r.quote.ratePerShare).toFixed(4) : '--') },
  { head: 'Status', reads: ['status'], classOf: (r) => locateStatusClass(r.status), text: (r) => r.status || '?' },
  { head: 'Time', reads: ['createdAt'], text: (r) => localTimeOf(r.createdAt) },
];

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
    appendCells(row, LOCATE_COLUMNS, columnCells(LOCATE_COLUMNS, r));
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

// The requests a state update carries: merged into the history, a live offer shown.
function takeLocateRequests(requests) {
  for (const request of requests) {
    if (!request || !request.id) continue;
    mergeLocate(request);
    if (isLiveOffer(request)) {
      activeLocate = request;
      showLocateQuote(request);
    }
  }
  renderLocateHistory();
}

// An ended connection takes its requests, its offer and the pane with it.
function clearLocateView() {
  activeLocate = null;
  locateHistory = [];
  stopCountdown();
  hideLocateQuote();
  renderLocateHistory();
  hide(locateToggle);
  if (locatePaneOpen) toggleLocatePane();
}

function onLocateSymbolKeyDown(e) {
  if (e.key !== 'Enter') return;
  e.preventDefault();
  locSubmit.click();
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

