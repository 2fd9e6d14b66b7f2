// Cross-checks the fake TWS server and our own TWS client against an
// independent client, @stoqey/ib, at one server version on each side of
// every version gate from 145 to 177:
//  1. the fake's frames are real protocol: @stoqey/ib decodes the scripted
//     answers into the scripted values;
//  2. the fake's request parser is right: the requests @stoqey/ib sends
//     arrive as the expected field lists;
//  3. our client encodes a placed order, a cancel and a contract-details
//     request field by field like @stoqey/ib does.
// Usage: node stoqey_peer_check.mjs <path of quillmex_tws_peer>

import { spawn } from 'node:child_process';
import readline from 'node:readline';
import assert from 'node:assert/strict';
import { boundedBy } from './bounded_wait.mjs';
import ib from '@stoqey/ib';

const { IBApi, EventName, SecType, OrderAction, OrderType } = ib;
const PEER = process.argv[2];
const STEP_TIMEOUT_MS = 5000;
const withTimeout = boundedBy(STEP_TIMEOUT_MS);

// Starts the fake process; answers its port and a function for commands.
async function startFake(version) {
  const child = spawn(PEER, [String(version)], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout });
  const waiting = [];
  lines.on('line', (line) => waiting.shift()?.(JSON.parse(line)));
  const next = () => withTimeout(new Promise((resolve) => waiting.push(resolve)), 'fake answer');
  const { port } = await next();
  const command = (text) => {
    child.stdin.write(text + '\n');
    return next();
  };
  const stop = () =>
    withTimeout(new Promise((resolve) => {
      child.on('exit', resolve);
      child.stdin.end('quit\n');
    }), 'fake exit');
  return { port, command, stop };
}

// Collects events until `done(args)` says the answer is complete.
function collect(api, event, done) {
  const items = [];
  return withTimeout(new Promise((resolve) => {
    const on = (...args) => {
      items.push(args);
      if (done(args, items)) {
        api.off(event, on);
        resolve(items);
      }
    };
    api.on(event, on);
  }), event);
}

function once(api, event, match = () => true) {
  return collect(api, event, (args) => match(...args)).then((items) => items[items.length - 1]);
}

const UNSET = new Set(['', '2147483647', '9223372036854775807', '1.7976931348623157E308', '1.7976931348623157e+308']);

// "" and the unset markers are one value; numbers compare as numbers (0 = 0.0).
function sameField(a, b) {
  if (a === b) return true;
  if (UNSET.has(a) && UNSET.has(b)) return true;
  if (a === '' || b === '') return false;
  const x = Number(a);
  const y = Number(b);
  return !Number.isNaN(x) && !Number.isNaN(y) && x === y;
}

function compareFrames(what, theirs, ours, skip = []) {
  assert.ok(theirs, what + ': @stoqey/ib sent none');
  assert.ok(ours, what + ': our client sent none');
  assert.equal(ours.length, theirs.length, what + ': field count (ours ' + JSON.stringify(ours) +
    ', theirs ' + JSON.stringify(theirs) + ')');
  const differences = [];
  for (let i = 0; i < theirs.length; i++) {
    if (skip.includes(i)) continue;
    if (!sameField(theirs[i], ours[i])) {
      differences.push('field ' + (i + 1) + ': @stoqey/ib "' + theirs[i] + '", ours "' + ours[i] + '"');
    }
  }
  assert.deepEqual(differences, [], what);
}

async function checkVersion(version) {
  const fake = await startFake(version);
  const api = new IBApi({ host: '127.0.0.1', port: fake.port });
  const errors = [];
  api.on(EventName.error, (err, code, reqId) => errors.push({ message: String(err?.message ?? err), code, reqId }));

  // Handshake: the agreed version, then managed accounts and the first order id.
  const accounts = once(api, EventName.managedAccounts);
  const nextId = once(api, EventName.nextValidId);
  api.connect(5);
  assert.equal((await accounts)[0], 'DU111,DU222,');
  assert.equal((await nextId)[0], 100);
  assert.equal(api.serverVersion, version);

  // Positions: every row, including other accounts, fractional and short ones.
  const positionRows = [];
  const onPosition = (account, contract, pos, avgCost) =>
    positionRows.push([account, contract.conId, contract.symbol, Number(pos), avgCost]);
  api.on(EventName.position, onPosition);
  const positionsEnd = once(api, EventName.positionEnd);
  api.reqPositions();
  await positionsEnd;
  api.off(EventName.position, onPosition);
  api.cancelPositions();
  assert.deepEqual(positionRows, [
    ['DU111', 265598, 'AAPL', 100, 150.5],
    ['DU111', 4242, 'SHRT', -50, 25.5],
    ['DU222', 272093, 'MSFT', 0.5, 300],
  ]);

  // Account summary rows and their end marker.
  const summaryRows = [];
  const onSummary = (reqId, account, tag, value, currency) => summaryRows.push([reqId, account, tag, value, currency]);
  api.on(EventName.accountSummary, onSummary);
  const summaryEnd = once(api, EventName.accountSummaryEnd, (reqId) => reqId === 9001);
  api.reqAccountSummary(9001, 'All', 'NetLiquidation,AccountType');
  await summaryEnd;
  api.off(EventName.accountSummary, onSummary);
  api.cancelAccountSummary(9001);
  assert.deepEqual(summaryRows, [
    [9001, 'DU111', 'NetLiquidation', '1.5e3', 'USD'],
    [9001, 'DU111', 'AccountType', 'INDIVIDUAL', ''],
  ]);

  // All open orders: a full-length openOrder, its status, then the end marker.
  const openOrders = [];
  const onOpen = (orderId, contract, order, state) => openOrders.push({ orderId, contract, order, state });
  const statuses = [];
  const onStatus = (orderId, status, filled, remaining) => statuses.push([orderId, status, Number(filled), Number(remaining)]);
  api.on(EventName.openOrder, onOpen);
  api.on(EventName.orderStatus, onStatus);
  const openEnd = once(api, EventName.openOrderEnd);
  api.reqAllOpenOrders();
  await openEnd;
  api.off(EventName.openOrder, onOpen);
  api.off(EventName.orderStatus, onStatus);
  assert.equal(openOrders.length, 1);
  const o = openOrders[0];
  assert.equal(o.orderId, 7);
  assert.equal(o.contract.symbol, 'AAPL');
  assert.equal(o.contract.conId, 265598);
  assert.equal(o.order.action, 'BUY');
  assert.equal(Number(o.order.totalQuantity), 100);
  assert.equal(o.order.orderType, 'LMT');
  assert.equal(o.order.lmtPrice, 150.25);
  assert.equal(o.order.tif, 'DAY');
  assert.equal(o.order.account, 'DU111');
  assert.equal(o.state.status, 'Submitted');
  assert.deepEqual(statuses, [[7, 'Submitted', 0, 100]]);

  // Matching symbols: derivative types, and the description from 176 on.
  const samples = once(api, EventName.symbolSamples, (reqId) => reqId === 9002);
  api.reqMatchingSymbols(9002, 'AAP');
  const [, descriptions] = await samples;
  assert.equal(descriptions.length, 1);
  assert.equal(descriptions[0].contract.conId, 265598);
  assert.equal(descriptions[0].contract.symbol, 'AAPL');
  assert.equal(descriptions[0].contract.secType, 'STK');
  assert.equal(descriptions[0].contract.primaryExch, 'NASDAQ');
  assert.equal(descriptions[0].contract.currency, 'USD');
  assert.deepEqual(descriptions[0].derivativeSecTypes, ['OPT', 'WAR']);
  if (version >= 176) assert.equal(descriptions[0].contract.description, 'APPLE INC');

  // Contract details for the stock contract.
  const stock = { conId: 0, symbol: 'AAPL', secType: SecType.STK, strike: 0, exchange: 'SMART', currency: 'USD',
    includeExpired: false };
  const detailItems = [];
  const onDetails = (reqId, d) => detailItems.push(d);
  api.on(EventName.contractDetails, onDetails);
  const detailsEnd = once(api, EventName.contractDetailsEnd, (reqId) => reqId === 9003);
  api.reqContractDetails(9003, stock);
  await detailsEnd;
  api.off(EventName.contractDetails, onDetails);
  assert.equal(detailItems.length, 1);
  assert.equal(detailItems[0].contract.conId, 265598);
  assert.equal(detailItems[0].contract.symbol, 'AAPL');
  assert.equal(detailItems[0].minTick, 0.01);
  assert.equal(detailItems[0].longName, 'APPLE INC');
  assert.equal(detailItems[0].tradingHours, '20240102:0400-20240102:2000;20240103:CLOSED');

  // P&L for the account.
  const pnl = once(api, EventName.pnl, (reqId) => reqId === 9004);
  api.reqPnL(9004, 'DU111');
  const [, daily, unrealized, realized] = await pnl;
  assert.deepEqual([daily, unrealized, realized], [12.5, 100, -3]);
  api.cancelPnL(9004);

  // A limit order: accepted, then cancelled.
  // The order attributes our client leaves at the official defaults, spelled
  // out: @stoqey/ib sends an attribute it was not given as "".
  const order = {
    action: OrderAction.BUY, totalQuantity: 100, orderType: OrderType.LMT, lmtPrice: 150.25, tif: 'DAY',
    account: 'DU111', transmit: true, origin: 0, parentId: 0, blockOrder: false, sweepToFill: false,
    displaySize: 0, triggerMethod: 0, outsideRth: false, hidden: false, discretionaryAmt: 0, shortSaleSlot: 0,
    exemptCode: -1, ocaType: 0, allOrNone: false, eTradeOnly: false, firmQuoteOnly: false, auctionStrategy: 0,
    overridePercentageConstraints: false, continuousUpdate: false, optOutSmartRouting: false, notHeld: false,
    whatIf: false, solicited: false, randomizeSize: false, randomizePrice: false, adjustableTrailingUnit: 0,
    dontUseAutoPriceForHedge: false, isOmsContainer: false, discretionaryUpToLimitPrice: false,
  };
  // @stoqey/ib refuses to send an order that names autoCancelParent to a
  // server older than 162, where the field does not exist.
  if (version >= 162) order.autoCancelParent = false;
  const submitted = once(api, EventName.orderStatus, (id, status) => id === 100 && status === 'Submitted');
  // An order @stoqey/ib will not encode never reaches the fake: say why at once.
  const refused = new Promise((_, reject) => api.on(EventName.error, (err, code, reqId) => {
    if (reqId === 100 && code !== 202) reject(new Error('order 100 at ' + version + ': ' + (err?.message ?? err)));
  }));
  api.placeOrder(100, stock, order);
  await Promise.race([submitted, refused]);
  const cancelled = once(api, EventName.orderStatus, (id, status) => id === 100 && status === 'Cancelled');
  api.cancelOrder(100);
  await cancelled;

  // Our client sends the same order, cancel and contract-details request.
  const ours = await fake.command('ours ' + JSON.stringify({
    symbol: 'AAPL', action: 'BUY', quantity: 100, orderType: 'LMT', lmtPrice: 150.25, tif: 'DAY',
    account: 'DU111', cancelId: 100,
  }));
  assert.ok(!ours.error, 'our client: ' + ours.error);
  assert.equal(ours.details, 1);

  const { frames, fixture_errors: fixtureErrors } = await fake.command('frames');
  api.disconnect();
  await fake.stop();
  assert.deepEqual(fixtureErrors, []);

  const byPeer = (connection, id) => frames.filter((f) => f.connection === connection && f.fields[0] === id)
    .map((f) => f.fields);
  const theirs = (id) => byPeer(1, id);
  const oursOf = (id) => byPeer(2, id);

  // 2: the fake decoded @stoqey/ib's requests as the expected field lists.
  assert.deepEqual(theirs('71')[0], ['71', '2', '5', '']);
  assert.deepEqual(theirs('61')[0], ['61', '1']);
  assert.deepEqual(theirs('62')[0], ['62', '1', '9001', 'All', 'NetLiquidation,AccountType']);
  assert.deepEqual(theirs('16')[0], ['16', '1']);
  assert.deepEqual(theirs('81')[0], ['81', '9002', 'AAP']);
  assert.deepEqual(theirs('92')[0], ['92', '9004', 'DU111', '']);
  assert.equal(theirs('3')[0][1], '100');
  assert.equal(theirs('3')[0][3], 'AAPL');

  // 3: our frames against @stoqey/ib's, field by field (ids and request ids aside).
  compareFrames('placeOrder at ' + version, theirs('3')[0], oursOf('3')[0], [1]);
  compareFrames('cancelOrder at ' + version, theirs('4')[0], oursOf('4')[0]);
  compareFrames('reqContractDetails at ' + version, theirs('9')[0], oursOf('9')[0], [2]);

  const unexpected = errors.filter((e) => ![202, 2104, 2158].includes(e.code));
  assert.deepEqual(unexpected, [], 'errors reported by @stoqey/ib');
  console.log('version ' + version + ': ok (' + theirs('3')[0].length + ' placeOrder fields)');
}

try {
  // One version on each side of every gate from the floor (145) to 177,
  // as in the C++ layout table.
  const GATE_VERSIONS = [145, 147, 148, 150, 151, 152, 153, 157, 158, 159, 160, 161, 162, 163, 164, 165, 166, 168,
    169, 170, 175, 176, 177];
  for (const version of GATE_VERSIONS) await checkVersion(version);
} catch (e) {
  console.error(e);
  process.exit(1);
}
process.exit(0);
