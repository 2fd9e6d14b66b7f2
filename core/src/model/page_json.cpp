#include "model/page_json.hpp"

namespace qmx {

namespace {

void write_text_list(JsonWriter& w, const std::vector<std::string>& list) {
    w.begin_array();
    for (const auto& s : list) w.string(s);
    w.end_array();
}

void write_text_map(JsonWriter& w, const TextMap& map) {
    w.begin_object();
    for (const auto& [k, v] : map) w.key(k).string(v);
    w.end_object();
}

void write_metrics(JsonWriter& w, const AccountMetrics& m) {
    w.begin_object();
    w.field("availableFunds").opt_number(m.available_funds);
    w.field("openPl").opt_number(m.open_pl);
    w.field("equity").opt_number(m.equity);
    w.field("initialMargin").opt_number(m.initial_margin);
    w.field("maintenanceMargin").opt_number(m.maintenance_margin);
    w.field("netLiquidation").opt_number(m.net_liquidation);
    w.field("cashWithoutLoan").opt_number(m.cash_without_loan);
    w.field("stockBuyingPower").opt_number(m.stock_buying_power);
    w.field("settledFunds").opt_number(m.settled_funds);
    w.field("dayClosedPl").opt_number(m.day_closed_pl);
    w.field("dayNetPl").opt_number(m.day_net_pl);
    w.field("dayOpenPl").opt_number(m.day_open_pl);
    w.end_object();
}

void write_position_key(JsonWriter& w, const PositionKey& k) {
    w.begin_object();
    w.field("instrumentId").opt_string(k.instrument_id);
    w.field("positionCode").opt_string(k.position_code);
    w.end_object();
}

void write_position(JsonWriter& w, const Position& p) {
    w.begin_object();
    w.field("uid").opt_string(p.uid);
    w.field("accountId").opt_string(p.account_id);
    w.field("positionKey");
    if (p.position_key) write_position_key(w, *p.position_key);
    else w.null();
    w.field("quantity").opt_number(p.quantity);
    w.field("cost").opt_number(p.cost);
    w.field("costBasis").opt_number(p.cost_basis);
    w.field("openCost").opt_number(p.open_cost);
    w.field("marginRate").opt_number(p.margin_rate);
    w.field("time").opt_integer(p.time);
    w.field("modifiedTime").opt_integer(p.modified_time);
    w.field("userLogin").opt_string(p.user_login);
    w.field("takeProfit").opt_json(p.take_profit);
    w.field("stopLoss").opt_json(p.stop_loss);
    w.field("symbol").opt_string(p.symbol);
    w.end_object();
}

void write_instrument(JsonWriter& w, const Instrument& i) {
    w.begin_object();
    w.field("id").opt_string(i.id);
    w.field("symbol").opt_string(i.symbol);
    w.field("description").opt_string(i.description);
    w.field("type").opt_string(i.instrument_type);
    w.field("subtype").opt_string(i.subtype);
    w.field("currency").opt_string(i.currency);
    w.field("currencyPrecision").opt_integer(i.currency_precision);
    w.field("precision").opt_integer(i.precision);
    w.field("pipsSize").opt_number(i.pips_size);
    w.field("quantityIncrement").opt_number(i.quantity_increment);
    w.field("quantityPrecision").opt_integer(i.quantity_precision);
    w.field("priceIncrement").opt_number(i.price_increment);
    w.field("lotSize").opt_number(i.lot_size);
    w.field("multiplier").opt_number(i.multiplier);
    w.field("open").opt_boolean(i.open);
    w.field("tradingHours").opt_string(i.trading_hours);
    w.field("additionalFields");
    if (i.additional_fields) write_text_map(w, *i.additional_fields);
    else w.null();
    w.end_object();
}

void write_price_quote(JsonWriter& w, const PriceQuote& q) {
    w.begin_object();
    w.field("symbol").string(q.symbol);
    w.field("bid").opt_number(q.bid);
    w.field("ask").opt_number(q.ask);
    w.field("last").opt_number(q.last);
    w.field("timestamp").opt_integer(q.timestamp);
    w.end_object();
}

void write_order_leg(JsonWriter& w, const OrderLeg& l) {
    w.begin_object();
    w.field("instrument").opt_string(l.instrument);
    w.field("positionEffect").opt_string(l.position_effect);
    w.field("price").opt_number(l.price);
    w.field("legRatio").opt_number(l.leg_ratio);
    w.field("quantity").opt_number(l.quantity);
    w.field("filledQuantity").opt_number(l.filled_quantity);
    w.field("remainingQuantity").opt_number(l.remaining_quantity);
    w.field("averagePrice").opt_number(l.average_price);
    w.end_object();
}

void write_short_locate_quote(JsonWriter& w, const ShortLocateQuote& q) {
    w.begin_object();
    w.field("availableQuantity").integer(q.available_quantity);
    w.field("ratePerShare").number(q.rate_per_share);
    w.field("totalCost").number(q.total_cost);
    w.field("expiresAt").string(q.expires_at);
    w.end_object();
}

template <class T, class F>
void write_list(JsonWriter& w, const std::vector<T>& list, F write_one) {
    w.begin_array();
    for (const auto& x : list) write_one(w, x);
    w.end_array();
}

}  // namespace

void write_account(JsonWriter& w, const Account& a) {
    w.begin_object();
    w.field("id").string(a.id);
    w.field("accountCode").opt_string(a.account_code);
    w.field("paperMoney").opt_boolean(a.paper_money);
    w.field("cashType").opt_string(a.cash_type);
    w.field("tradeAssetTypes");
    if (a.trade_asset_types) write_text_list(w, *a.trade_asset_types);
    else w.null();
    w.field("currency").opt_string(a.currency);
    w.end_object();
}

// The last four fields (instruments and the three integer time stamps) stay
// out: the page and the order journal never had them.
void write_order(JsonWriter& w, const Order& o) {
    w.begin_object();
    w.field("account").opt_string(o.account);
    w.field("orderId").opt_string(o.order_id);
    w.field("orderCode").opt_string(o.order_code);
    w.field("version").opt_integer(o.version);
    w.field("clientOrderId").opt_string(o.client_order_id);
    w.field("actionCode").opt_string(o.action_code);
    w.field("legCount").opt_integer(o.leg_count);
    w.field("type").opt_string(o.order_type);
    w.field("instrument").opt_string(o.instrument);
    w.field("status").opt_string(o.status);
    w.field("finalStatus").opt_boolean(o.final_status);
    w.field("side").opt_string(o.side);
    w.field("tif").opt_string(o.tif);
    w.field("legs");
    if (o.legs) write_list(w, *o.legs, write_order_leg);
    else w.null();
    w.field("issueTime").opt_string(o.issue_time);
    w.field("transactionTime").opt_string(o.transaction_time);
    w.field("orderChainId").opt_string(o.order_chain_id);
    w.field("quantity").opt_number(o.quantity);
    w.field("limitPrice").opt_number(o.limit_price);
    w.field("averagePrice").opt_number(o.average_price);
    w.field("filledQuantity").opt_number(o.filled_quantity);
    w.field("remainingQuantity").opt_number(o.remaining_quantity);
    w.field("rejectReason").opt_string(o.reject_reason);
    w.field("timeInForce").opt_string(o.time_in_force);
    w.end_object();
}

void write_short_locate_request(JsonWriter& w, const ShortLocateRequest& r) {
    w.begin_object();
    w.field("id").string(r.id);
    w.field("symbol").string(r.symbol);
    w.field("requestedQuantity").integer(r.requested_quantity);
    w.field("destination").string(r.destination);
    w.field("status").string(short_locate_status_wire(r.status));
    w.field("quote");
    if (r.quote) write_short_locate_quote(w, *r.quote);
    else w.null();
    w.field("createdAt").string(r.created_at);
    w.end_object();
}

void write_app_state(JsonWriter& w, const AppState& s) {
    w.begin_object();
    w.field("current_account");
    if (s.current_account) write_account(w, *s.current_account);
    else w.null();
    w.field("accounts");
    write_list(w, s.accounts, write_account);
    w.field("metrics");
    if (s.metrics) write_metrics(w, *s.metrics);
    else w.null();
    w.field("positions");
    write_list(w, s.positions, write_position);
    w.field("orders");
    write_list(w, s.orders, write_order);
    w.field("instruments");
    write_list(w, s.instruments, write_instrument);
    w.field("prices").begin_object();
    for (const auto& [symbol, quote] : s.prices) {
        w.key(symbol);
        write_price_quote(w, quote);
    }
    w.end_object();
    w.field("connected").boolean(s.connected);
    w.field("status").string(s.status);
    w.field("short_locate_requests");
    write_list(w, s.short_locate_requests, write_short_locate_request);
    w.end_object();
}

void serialize_app_state(const AppState& state, std::string& out) {
    JsonWriter w(out);
    write_app_state(w, state);
}
void serialize_order(const Order& order, std::string& out) {
    JsonWriter w(out);
    write_order(w, order);
}
void serialize_account(const Account& account, std::string& out) {
    JsonWriter w(out);
    write_account(w, account);
}
void serialize_short_locate_request(const ShortLocateRequest& request, std::string& out) {
    JsonWriter w(out);
    write_short_locate_request(w, request);
}

std::string serialize_app_state(const AppState& state) {
    std::string s;
    serialize_app_state(state, s);
    return s;
}
std::string serialize_order(const Order& order) {
    std::string s;
    serialize_order(order, s);
    return s;
}
std::string serialize_account(const Account& account) {
    std::string s;
    serialize_account(account, s);
    return s;
}
std::string serialize_short_locate_request(const ShortLocateRequest& request) {
    std::string s;
    serialize_short_locate_request(request, s);
    return s;
}

}  // namespace qmx
