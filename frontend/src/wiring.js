// ---- wiring ------------------------------------------------------------------------------------

listen('connection-status', onConnectionStatus);
listen('hotkeys-updated', () => loadHotkeys());
listen('state-update', onStateUpdate);
listen('short-locate-destinations', onLocateDestinations);
listen('short-locate-update', onLocateUpdate);

document.addEventListener('keydown', onKeyDown);
document.addEventListener('focusin', onFocusIn);

onButtonClick(connectBtn, onConnectClick);
accountSelect.addEventListener('change', onAccountChange);

resizeHandle.addEventListener('mousedown', onDragStart);
document.addEventListener('mousemove', onDragMove);
document.addEventListener('mouseup', onDragEnd);
// The orders table follows its scroll and the sizes of its section and rows.
ordersSection.addEventListener('scroll', followOrderScroll, { passive: true });
new ResizeObserver(followOrderScroll).observe(ordersSection);
new ResizeObserver(followOrderScroll).observe(ordersBody);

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

configForm.addEventListener('submit', onConfigSubmit);
cfgCancel.addEventListener('click', closeConfigModal);
cfgBroker.addEventListener('change', updateBrokerFields);
cfgPassToggle.addEventListener('click', togglePasswordShown);

locateToggle.addEventListener('click', toggleLocatePane);
locateClose.addEventListener('click', toggleLocatePane);
onButtonClick(locSubmit, onLocateSubmit);
locSymbol.addEventListener('keydown', onLocateSymbolKeyDown);
onButtonClick(lqAccept, () => decideLocate('accept_short_locate', lqAccept, 'Accepted ', 'Accept error: '));
onButtonClick(lqDecline, () => decideLocate('decline_short_locate', lqDecline, 'Declined ', 'Decline error: '));

init();
