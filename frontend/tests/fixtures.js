'use strict';
// Payloads in the back-end's wire form: the state as the encoders write it (snake_case
// top level, camelCase records), hotkeys and settings as the settings commands answer.
// When the encoder-made fixture file is present (QMX_PAGE_FIXTURES), its records seed these.

const fs = require('node:fs');

function encoded() {
  const file = process.env.QMX_PAGE_FIXTURES;
  if (!file || !fs.existsSync(file)) return null;
  return JSON.parse(fs.readFileSync(file, 'utf8'));
}

const fromEncoders = encoded();

function defaultHotkeys() {
  if (fromEncoders && fromEncoders.hotkeys) return fromEncoders.hotkeys;
  return [
    { key: 'Shift+!', action: 'limit_buy', quantity: 1, price_offset: null },
    { key: 'Shift+@', action: 'limit_buy', quantity: 2, price_offset: null },
    { key: 'Alt+1', action: 'limit_sell', quantity: 1, price_offset: 0.05 },
    { key: 'Alt+2', action: 'limit_sell', quantity: 2, price_offset: 0.05 },
    { key: 'Shift+C', action: 'close_half', quantity: null, price_offset: null },
    { key: 'Shift+X', action: 'close_position', quantity: null, price_offset: null },
  ];
}

function config(over = {}) {
  return {
    broker_type: 'dxtrade', base_url: 'https://demo.example.test', username: 'trader', password: 'pw',
    gateway_address: '', client_id: null, account_id: 'ACC-1', allow_live: false, theme: null, ...over,
  };
}

function account(over = {}) {
  return {
    id: 'ACC-1', accountCode: 'D1001', paperMoney: true, cashType: 'MARGIN', tradeAssetTypes: ['STOCK'],
    currency: 'USD', ...over,
  };
}

function metrics(over = {}) {
  return {
    availableFunds: 50000, openPl: 125.5, equity: 100250.75, initialMargin: 2500, maintenanceMargin: 1800,
    netLiquidation: 100250.75, cashWithoutLoan: 50000, stockBuyingPower: 200000, settledFunds: 50000,
    dayClosedPl: -42.1, dayNetPl: 83.4, dayOpenPl: 125.5, ...over,
  };
}

function position(symbol, quantity, over = {}) {
  return {
    uid: 'P-' + symbol, accountId: 'ACC-1', symbol, quantity, cost: quantity * 100, costBasis: 100,
    positionKey: { instrumentId: 'I-' + symbol, positionCode: 'PC-' + symbol }, ...over,
  };
}

const ORDER_KEYS = ['account', 'orderId', 'orderCode', 'version', 'clientOrderId', 'actionCode', 'legCount', 'type',
  'instrument', 'status', 'finalStatus', 'side', 'tif', 'legs', 'issueTime', 'transactionTime', 'orderChainId',
  'quantity', 'limitPrice', 'averagePrice', 'filledQuantity', 'remainingQuantity', 'rejectReason', 'timeInForce'];

// An order with all 24 wire members, absent ones null, as the order encoder writes it.
function order(over = {}) {
  const o = {};
  for (const k of ORDER_KEYS) o[k] = null;
  Object.assign(o, { account: 'ACC-1', type: 'LIMIT', tif: 'DAY', legCount: 1 }, over);
  if (over.effect !== undefined) {
    o.legs = [{ instrument: o.instrument, positionEffect: over.effect, price: null, legRatio: 1, quantity: o.quantity,
      filled: o.filledQuantity, remaining: null, averagePrice: o.averagePrice }];
    delete o.effect;
  }
  return o;
}

// A filled order taking part in the P&L: side, effect, quantity, price, time.
function fill(id, symbol, side, effect, quantity, price, time, over = {}) {
  return order({
    orderChainId: id, orderId: 'O' + id, instrument: symbol, side, effect, status: 'FILLED', quantity,
    filledQuantity: quantity, averagePrice: price, limitPrice: price, transactionTime: time, ...over,
  });
}

function quote(symbol, bid, ask, last) {
  return { symbol, bid, ask, last, timestamp: '2024-01-02T14:30:00Z' };
}

function instrument(symbol, additionalFields) {
  return { id: 'I-' + symbol, symbol, description: symbol + ' Inc.', instrumentType: 'STOCK', currency: 'USD',
    additionalFields: additionalFields === undefined ? null : additionalFields };
}

function locate(id, symbol, status, quoteOver, over = {}) {
  return {
    id, symbol, requestedQuantity: 1000, destination: 'ABC_SHORT_LOCATE', status,
    quote: quoteOver === null ? null : { availableQuantity: 1000, ratePerShare: 0.0125, totalCost: 12.5,
      expiresAt: '2024-01-02T14:31:00Z', ...quoteOver },
    createdAt: '2024-01-02T14:29:00Z', ...over,
  };
}

function appState(over = {}) {
  return {
    current_account: account(), accounts: [account(), account({ id: 'ACC-2', accountCode: 'D1002' })],
    metrics: metrics(), positions: [], orders: [], instruments: [], prices: {}, connected: true, status: 'Connected',
    short_locate_requests: [], ...over,
  };
}

// A full trading picture, for looking at the page.
function busyState() {
  return appState({
    positions: [position('AAPL', 200), position('TSLA', -50, { cost: -12000, costBasis: 240 }), position('MSFT', 0)],
    orders: [
      fill('1', 'AAPL', 'BUY', 'OPENING', 200, 187.42, '2024-01-02T14:01:10Z'),
      fill('2', 'AAPL', 'SELL', 'CLOSING', 100, 188.1, '2024-01-02T14:12:44Z'),
      fill('3', 'TSLA', 'SELL', 'OPENING', 50, 241.3, '2024-01-02T14:15:02Z'),
      order({ orderChainId: '4', instrument: 'NVDA', side: 'BUY', status: 'WORKING', quantity: 10, limitPrice: 480.25,
        transactionTime: '2024-01-02T14:20:30Z', effect: 'OPENING' }),
      fill('5', 'TSLA', 'BUY', 'CLOSING', 20, 243.0, '2024-01-02T14:25:00Z'),
    ],
    prices: { AAPL: quote('AAPL', 188.05, 188.07, 188.06) },
    instruments: [instrument('AAPL', { VELOCITY_EASY_TO_BORROW: 'true' })],
  });
}

module.exports = {
  defaultHotkeys, config, account, metrics, position, order, fill, quote, instrument, locate, appState, busyState,
  fromEncoders,
};
