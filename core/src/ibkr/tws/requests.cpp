#include "ibkr/tws/requests.hpp"

#include "ibkr/tws/messages.hpp"

namespace qmx::tws {

const std::vector<std::string_view> ACCOUNT_SUMMARY_TAGS = {
    "AccountType",
    "NetLiquidation",
    "TotalCashValue",
    "SettledCash",
    "AccruedCash",
    "BuyingPower",
    "EquityWithLoanValue",
    "PreviousEquityWithLoanValue",
    "GrossPositionValue",
    "RegTEquity",
    "RegTMargin",
    "SMA",
    "InitMarginReq",
    "MaintMarginReq",
    "AvailableFunds",
    "ExcessLiquidity",
    "Cushion",
    "FullInitMarginReq",
    "FullMaintMarginReq",
    "FullAvailableFunds",
    "FullExcessLiquidity",
    "LookAheadNextChange",
    "LookAheadInitMarginReq",
    "LookAheadMaintMarginReq",
    "LookAheadAvailableFunds",
    "LookAheadExcessLiquidity",
    "HighestSeverity",
    "DayTradesRemaining",
    "Leverage",
    "$LEDGER:ALL",
};

std::string version_offer() {
    // Appended, not `"v" + text`: g++ 12 warns falsely on that form when optimising.
    std::string offer = "v";
    offer += integer_text(MIN_CLIENT_VERSION);
    offer += "..";
    offer += integer_text(MAX_CLIENT_VERSION);
    return offer;
}

MessageWriter start_api_message(int client_id) {
    MessageWriter w;
    w.integer(out::START_API).integer(2).integer(client_id).empty();  // no optional capabilities
    return w;
}

MessageWriter managed_accounts_message() {
    MessageWriter w;
    w.integer(out::REQ_MANAGED_ACCOUNTS).integer(1);
    return w;
}

MessageWriter account_summary_message(int req_id, std::string_view group, std::string_view tags) {
    MessageWriter w;
    w.integer(out::REQ_ACCOUNT_SUMMARY).integer(1).integer(req_id).text(group).text(tags);
    return w;
}

MessageWriter cancel_account_summary_message(int req_id) {
    MessageWriter w;
    w.integer(out::CANCEL_ACCOUNT_SUMMARY).integer(1).integer(req_id);
    return w;
}

MessageWriter current_time_message() {
    MessageWriter w;
    w.integer(out::REQ_CURRENT_TIME).integer(1);
    return w;
}

MessageWriter positions_message() {
    MessageWriter w;
    w.integer(out::REQ_POSITIONS).integer(1);
    return w;
}

MessageWriter cancel_positions_message() {
    MessageWriter w;
    w.integer(out::CANCEL_POSITIONS).integer(1);
    return w;
}

MessageWriter all_open_orders_message() {
    MessageWriter w;
    w.integer(out::REQ_ALL_OPEN_ORDERS).integer(1);
    return w;
}

namespace {

// conId 0, the symbol, STK, no expiry/strike/right/multiplier, SMART, USD.
void stock_contract(MessageWriter& w, std::string_view symbol) {
    w.integer(0).text(symbol).text("STK").empty().integer(0).empty().empty();
    w.text("SMART").empty().text("USD").empty().empty();
}

}  // namespace

std::string_view action_code(Side side) { return side == Side::Sell ? "SELL" : "BUY"; }
std::string_view order_type_code(OrderKind kind) { return kind == OrderKind::Limit ? "LMT" : "MKT"; }

std::string_view tif_code(OrderTif tif) {
    switch (tif) {
        case OrderTif::Gtc: return "GTC";
        case OrderTif::Ioc: return "IOC";
        case OrderTif::Day: break;
    }
    return "DAY";
}

MessageWriter place_order_message(int order_id, const StockOrder& o, int v) {
    MessageWriter w;
    w.integer(out::PLACE_ORDER).integer(order_id);
    stock_contract(w, o.symbol);
    w.empty().empty();  // secIdType, secId
    // Main order fields.
    w.text(action_code(o.action)).number(o.quantity).text(order_type_code(o.order_type)).optional_number(o.limit_price);
    w.empty().text(tif_code(o.tif)).empty().text(o.account);  // auxPrice, tif, ocaGroup, account
    w.empty().integer(0).empty().integer(1);                  // openClose, origin customer, orderRef, transmit
    w.integer(0).integer(0).integer(0).integer(0);            // parentId, blockOrder, sweepToFill, displaySize
    w.integer(0).integer(0).integer(0);                       // triggerMethod, outsideRth, hidden
    // Allocation and FA fields.
    w.empty().integer(0).empty().empty();         // sharesAllocation, discretionaryAmt, goodAfterTime, goodTillDate
    w.empty().empty().empty();                    // faGroup, faMethod, faPercentage
    if (v < 177) w.empty();                       // faProfile
    w.empty();                                    // modelCode
    w.integer(0).empty().integer(-1).integer(0);  // shortSaleSlot, designatedLocation, exemptCode, ocaType
    w.empty().empty().integer(0);                 // rule80A, settlingFirm, allOrNone
    // Unset numbers go as empty fields.
    w.empty().empty().integer(0).integer(0).empty().integer(0);  // minQty .. auctionStrategy
    w.empty().empty().empty().empty().empty().integer(0);        // startingPrice .. overridePercentageConstraints
    w.empty().empty().empty().empty();     // volatility, volatilityType, deltaNeutralOrderType, deltaNeutralAuxPrice
    w.integer(0).empty().empty().empty();  // continuousUpdate, referencePriceType, trailStopPrice, trailingPercent
    w.empty().empty().empty();             // scaleInitLevelSize, scaleSubsLevelSize, scalePriceIncrement
    w.empty().empty().empty().empty().integer(0);     // scaleTable, activeStart, activeStop, hedgeType, optOutSmart
    w.empty().empty().integer(0).integer(0);          // clearingAccount, clearingIntent, notHeld, deltaNeutralContract
    w.empty().empty().integer(0).empty().integer(0);  // algoStrategy, algoId, whatIf, orderMiscOptions, solicited
    w.integer(0).integer(0).integer(0);               // randomizeSize, randomizePrice, conditions
    w.empty().max_double().max_double().max_double().max_double().max_double();  // adjusted order fields
    w.integer(0).empty().empty().empty();       // adjustableTrailingUnit, extOperator, softDollarTier name, value
    w.empty().empty().empty().empty().empty();  // cashQty, four MiFID II fields
    w.integer(0).integer(0);                    // dontUseAutoPriceForHedge, isOmsContainer
    if (v >= 148) w.integer(0);                 // discretionaryUpToLimitPrice
    if (v >= 151) w.empty();                    // usePriceMgmtAlgo
    if (v >= 158) w.integer(UNSET_INT);         // duration
    if (v >= 160) w.integer(UNSET_INT);         // postToAts
    if (v >= 162) w.integer(0);                 // autoCancelParent
    if (v >= 166) w.empty();                    // advancedErrorOverride
    if (v >= 169) w.empty();                    // manualOrderTime
    return w;
}

MessageWriter cancel_order_message(int order_id, int v) {
    MessageWriter w;
    w.integer(out::CANCEL_ORDER).integer(1).integer(order_id);
    if (v >= 169) w.empty();  // manualOrderCancelTime
    return w;
}

MessageWriter matching_symbols_message(int req_id, std::string_view pattern) {
    MessageWriter w;
    w.integer(out::REQ_MATCHING_SYMBOLS).integer(req_id).text(pattern);
    return w;
}

MessageWriter contract_details_message(int req_id, std::string_view symbol, int v) {
    MessageWriter w;
    w.integer(out::REQ_CONTRACT_DETAILS).integer(8).integer(req_id);
    stock_contract(w, symbol);
    w.integer(0).empty().empty();  // includeExpired, secIdType, secId
    if (v >= 176) w.empty();       // issuerId
    return w;
}

MessageWriter pnl_message(int req_id, std::string_view account) {
    MessageWriter w;
    w.integer(out::REQ_PNL).integer(req_id).text(account).empty();  // no model code
    return w;
}

MessageWriter cancel_pnl_message(int req_id) {
    MessageWriter w;
    w.integer(out::CANCEL_PNL).integer(req_id);
    return w;
}

}  // namespace qmx::tws
