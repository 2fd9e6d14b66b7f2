// ---- wiring ------------------------------------------------------------------------------------
// The bridge's events, each pane's own elements (bound by the pane), and the start.

listen('connection-status', onConnectionStatus);
listen('hotkeys-updated', () => loadHotkeys());
listen('state-update', onStateUpdate);
listen('short-locate-destinations', onLocateDestinations);
listen('short-locate-update', onLocateUpdate);

bindKeyboard();
bindSettings();
bindConnection();
bindDragBar();
bindOrdersTable();
bindOrderBar();
bindLocate();

init();
