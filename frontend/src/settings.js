// ---- settings dialog -------------------------------------------------------------------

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

function bindSettings() {
  configForm.addEventListener('submit', onConfigSubmit);
  cfgCancel.addEventListener('click', closeConfigModal);
  cfgBroker.addEventListener('change', updateBrokerFields);
  cfgPassToggle.addEventListener('click', togglePasswordShown);
  document.addEventListener('focusin', onFocusIn);
}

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

// WebKitGTK names Shift+Tab's key "Unidentified"; its code and key code still say Tab.
function isTabKey(e) {
  return e.key === 'Tab' || e.code === 'Tab' || e.keyCode === 9;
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

// The broker select follows the type the connection last read from the settings.
function showDialogBrokerType(type) {
  cfgBroker.value = type;
}

function togglePasswordShown() {
  cfgPass.type = cfgPass.type === 'password' ? 'text' : 'password';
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
    setStatus('Config saved');
    closeConfigModal();
  } catch (err) {
    setStatus('Save failed: ' + errText(err));
  }
}

