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
    w.key("availableFunds").opt_number(m.available_funds);
    w.key("openPl").opt_number(m.open_pl);
    w.key("equity").opt_number(m.equity);
    w.key("initialMargin").opt_number(m.initial_margin);
    w.key("maintenanceMargin").opt_number(m.maintenance_margin);
    w.key("netLiquidation").opt_number(m.net_liquidation);
    w.key("cashWithoutLoan").opt_number(m.cash_without_loan);
    w.key("stockBuyingPower").opt_number(m.stock_buying_power);
    w.key("settledFunds").opt_number(m.settled_funds);
    w.key("dayClosedPl").opt_number(m.day_closed_pl);
    w.key("dayNetPl").opt_number(m.day_net_pl);
    w.key("dayOpenPl").opt_number(m.day_open_pl);
    w.end_object();
}

void write_position_key(JsonWriter& w, const PositionKey& k) {
    w.begin_object();
    w.key("instrumentId").opt_string(k.instrument_id);
    w.key("positionCode").opt_string(k.position_code);
    w.end_object();
}

void write_position(JsonWriter& w, const Position& p) {
    w.begin_object();
    w.key("uid").opt_string(p.uid);
    w.key("accountId").opt_string(p.account_id);
    w.key("positionKey");
    if (p.position_key) write_position_key(w, *p.position_key);
    else w.null();
    w.key("quantity").opt_number(p.quantity);
    w.key("cost").opt_number(p.cost);
    w.key("costBasis").opt_number(p.cost_basis);
    w.key("openCost").opt_number(p.open_cost);
    w.key("marginRate").opt_number(p.margin_rate);
    w.key("time").opt_integer(p.time);
    w.key("modifiedTime").opt_integer(p.modified_time);
    w.key("userLogin").opt_string(p.user_login);
    w.key("takeProfit").opt_json(p.take_profit);
    w.key("stopLoss").opt_json(p.stop_loss);
    w.key("symbol").opt_string(p.symbol);
    w.end_object();
}

void write_instrument(JsonWriter& w, const Instrument& i) {
    w.begin_object();
    w.key("id").opt_string(i.id);
    w.key("symbol").opt_string(i.symbol);
    w.key("description").opt_string(i.description);
    w.key("type").opt_string(i.instrument_type);
    w.key("subtype").opt_string(i.subtype);
    w.key("currency").opt_string(i.currency);
    w.key("currencyPrecision").opt_integer(i.currency_precision);
    w.key("precision").opt_integer(i.precision);
    w.key("pipsSize").opt_number(i.pips_size);
    w.key("quantityIncrement").opt_number(i.quantity_increment);
    w.key("quantityPrecision").opt_integer(i.quantity_precision);
    w.key("priceIncrement").opt_number(i.price_increment);
    w.key("lotSize").opt_number(i.lot_size);
    w.key("multiplier").opt_number(i.multiplier);
    w.key("open").opt_boolean(i.open);
    w.key("tradingHours").opt_string(i.trading_hours);
    w.key("additionalFields");
    if (i.additional_fields) write_text_map(w, *i.additional_fields);
    else w.null();
    w.end_object();
}

void write_price_quote(JsonWriter& w, const PriceQuote& q) {
    w.begin_object();
    w.key("symbol").string(q.symbol);
    w.key("bid").opt_number(q.bid);
    w.key("ask").opt_number(q.ask);
    w.key("last").opt_number(q.last);
    w.key("timestamp").opt_integer(q.timestamp);
    w.end_object();
}

void write_order_leg(JsonWriter& w, const OrderLeg& l) {
    w.begin_object();
    w.key("instrument").opt_string(l.instrument);
    w.key("positionEffect").opt_string(l.position_effect);
    w.key("price").opt_number(l.price);
    w.key("legRatio").opt_number(l.leg_ratio);
    w.key("quantity").opt_number(l.quantity);
    w.key("filledQuantity").opt_number(l.filled_quantity);
    w.key("remainingQuantity").opt_number(l.remaining_quantity);
    w.key("averagePrice").opt_number(l.average_price);
    w.end_object();
}

void write_short_locate_quote(JsonWriter& w, const ShortLocateQuote& q) {
    w.begin_object();
    w.key("availableQuantity").integer(q.available_quantity);
    w.key("ratePerShare").number(q.rate_per_share);
    w.key("totalCost").number(q.total_cost);
    w.key("expiresAt").string(q.expires_at);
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
    w.key("id").string(a.id);
    w.key("accountCode").opt_string(a.account_code);
    w.key("paperMoney").opt_boolean(a.paper_money);
    w.key("cashType").opt_string(a.cash_type);
    w.key("tradeAssetTypes");
    if (a.trade_asset_types) write_text_list(w, *a.trade_asset_types);
    else w.null();
    w.key("currency").opt_string(a.currency);
    w.end_object();
}

// The last four fields (instruments and the three integer time stamps) stay
// out: the page and the order journal never had them.
void write_order(JsonWriter& w, const Order& o) {
    w.begin_object();
    w.key("account").opt_string(o.account);
    w.key("orderId").opt_string(o.order_id);
    w.key("orderCode").opt_string(o.order_code);
    w.key("version").opt_integer(o.version);
    w.key("clientOrderId").opt_string(o.client_order_id);
    w.key("actionCode").opt_string(o.action_code);
    w.key("legCount").opt_integer(o.leg_count);
    w.key("type").opt_string(o.order_type);
    w.key("instrument").opt_string(o.instrument);
    w.key("status").opt_string(o.status);
    w.key("finalStatus").opt_boolean(o.final_status);
    w.key("side").opt_string(o.side);
    w.key("tif").opt_string(o.tif);
    w.key("legs");
    if (o.legs) write_list(w, *o.legs, write_order_leg);
    else w.null();
    w.key("issueTime").opt_string(o.issue_time);
    w.key("transactionTime").opt_string(o.transaction_time);
    w.key("orderChainId").opt_string(o.order_chain_id);
    w.key("quantity").opt_number(o.quantity);
    w.key("limitPrice").opt_number(o.limit_price);
    w.key("averagePrice").opt_number(o.average_price);
    w.key("filledQuantity").opt_number(o.filled_quantity);
    w.key("remainingQuantity").opt_number(o.remaining_quantity);
    w.key("rejectReason").opt_string(o.reject_reason);
    w.key("timeInForce").opt_string(o.time_in_force);
    w.end_object();
}

void write_short_locate_request(JsonWriter& w, const ShortLocateRequest& r) {
    w.begin_object();
    w.key("id").string(r.id);
    w.key("symbol").string(r.symbol);
    w.key("requestedQuantity").integer(r.requested_quantity);
    w.key("destination").string(r.destination);
    w.key("status").string(short_locate_status_wire(r.status));
    w.key("quote");
    if (r.quote) write_short_locate_quote(w, *r.quote);
    else w.null();
    w.key("createdAt").string(r.created_at);
    w.end_object();
}

void write_app_state(JsonWriter& w, const AppState& s) {
    w.begin_object();
    w.key("current_account");
    if (s.current_account) write_account(w, *s.current_account);
    else w.null();
    w.key("accounts");
    write_list(w, s.accounts, write_account);
    w.key("metrics");
    if (s.metrics) write_metrics(w, *s.metrics);
    else w.null();
    w.key("positions");
    write_list(w, s.positions, write_position);
    w.key("orders");
    write_list(w, s.orders, write_order);
    w.key("instruments");
    write_list(w, s.instruments, write_instrument);
    w.key("prices").begin_object();
    for (const auto& [symbol, quote] : s.prices) {
        w.key(symbol);
        write_price_quote(w, quote);
    }
    w.end_object();
    w.key("connected").boolean(s.connected);
    w.key("status").string(s.status);
    w.key("short_locate_requests");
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
