#include "model/record_debug.hpp"

#include "base/utf8.hpp"
#include "json/json_writer.hpp"

namespace qmx {

namespace {

// The generic forms find a value's debug form by the value's namespace, and
// nlohmann's is not ours, so the records' JSON fields are wrapped.
struct JsonField {
    const std::optional<nlohmann::json>& value;
};

void debug_value(std::string& out, const JsonField& f) {
    debug_optional(out, f.value, [](std::string& o, const nlohmann::json& v) { append_compact_json(o, v); });
}

}  // namespace

void debug_value(std::string& out, const nlohmann::json& v) { append_compact_json(out, v); }

void debug_value(std::string& out, ShortLocateStatus s) { out.append(short_locate_status_name(s)); }

void debug_value(std::string& out, const Account& a) {
    DebugStruct(out, "Account")
        .field("id", a.id)
        .field("account_code", a.account_code)
        .field("paper_money", a.paper_money)
        .field("cash_type", a.cash_type)
        .field("trade_asset_types", a.trade_asset_types)
        .field("currency", a.currency)
        .finish();
}

void debug_value(std::string& out, const AccountMetrics& m) {
    DebugStruct(out, "AccountMetrics")
        .field("available_funds", m.available_funds)
        .field("open_pl", m.open_pl)
        .field("equity", m.equity)
        .field("initial_margin", m.initial_margin)
        .field("maintenance_margin", m.maintenance_margin)
        .field("net_liquidation", m.net_liquidation)
        .field("cash_without_loan", m.cash_without_loan)
        .field("stock_buying_power", m.stock_buying_power)
        .field("settled_funds", m.settled_funds)
        .field("day_closed_pl", m.day_closed_pl)
        .field("day_net_pl", m.day_net_pl)
        .field("day_open_pl", m.day_open_pl)
        .finish();
}

void debug_value(std::string& out, const OrderLeg& l) {
    DebugStruct(out, "OrderLeg")
        .field("instrument", l.instrument)
        .field("position_effect", l.position_effect)
        .field("price", l.price)
        .field("leg_ratio", l.leg_ratio)
        .field("quantity", l.quantity)
        .field("filled_quantity", l.filled_quantity)
        .field("remaining_quantity", l.remaining_quantity)
        .field("average_price", l.average_price)
        .finish();
}

void debug_value(std::string& out, const Order& o) {
    DebugStruct(out, "Order")
        .field("account", o.account)
        .field("order_id", o.order_id)
        .field("order_code", o.order_code)
        .field("version", o.version)
        .field("client_order_id", o.client_order_id)
        .field("action_code", o.action_code)
        .field("leg_count", o.leg_count)
        .field("order_type", o.order_type)
        .field("instrument", o.instrument)
        .field("status", o.status)
        .field("final_status", o.final_status)
        .field("side", o.side)
        .field("tif", o.tif)
        .field("legs", o.legs)
        .field("issue_time", o.issue_time)
        .field("transaction_time", o.transaction_time)
        .field("order_chain_id", o.order_chain_id)
        .field("quantity", o.quantity)
        .field("limit_price", o.limit_price)
        .field("average_price", o.average_price)
        .field("filled_quantity", o.filled_quantity)
        .field("remaining_quantity", o.remaining_quantity)
        .field("reject_reason", o.reject_reason)
        .field("time_in_force", o.time_in_force)
        .field("instruments", JsonField{o.instruments})
        .field("created_time", o.created_time)
        .field("modified_time", o.modified_time)
        .field("last_fill_time", o.last_fill_time)
        .finish();
}

void debug_value(std::string& out, const PositionKey& k) {
    DebugStruct(out, "PositionKey").field("instrument_id", k.instrument_id).field("position_code", k.position_code).finish();
}

void debug_value(std::string& out, const Position& p) {
    DebugStruct(out, "Position")
        .field("uid", p.uid)
        .field("account_id", p.account_id)
        .field("position_key", p.position_key)
        .field("quantity", p.quantity)
        .field("cost", p.cost)
        .field("cost_basis", p.cost_basis)
        .field("open_cost", p.open_cost)
        .field("margin_rate", p.margin_rate)
        .field("time", p.time)
        .field("modified_time", p.modified_time)
        .field("user_login", p.user_login)
        .field("take_profit", JsonField{p.take_profit})
        .field("stop_loss", JsonField{p.stop_loss})
        .field("symbol", p.symbol)
        .finish();
}

void debug_value(std::string& out, const Instrument& i) {
    DebugStruct(out, "Instrument")
        .field("id", i.id)
        .field("symbol", i.symbol)
        .field("description", i.description)
        .field("instrument_type", i.instrument_type)
        .field("subtype", i.subtype)
        .field("currency", i.currency)
        .field("currency_precision", i.currency_precision)
        .field("precision", i.precision)
        .field("pips_size", i.pips_size)
        .field("quantity_increment", i.quantity_increment)
        .field("quantity_precision", i.quantity_precision)
        .field("price_increment", i.price_increment)
        .field("lot_size", i.lot_size)
        .field("multiplier", i.multiplier)
        .field("open", i.open)
        .field("trading_hours", i.trading_hours)
        .field("additional_fields", i.additional_fields)
        .finish();
}

void debug_value(std::string& out, const PriceQuote& q) {
    DebugStruct(out, "PriceQuote")
        .field("symbol", q.symbol)
        .field("bid", q.bid)
        .field("ask", q.ask)
        .field("last", q.last)
        .field("timestamp", q.timestamp)
        .finish();
}

void debug_value(std::string& out, const ShortLocateQuote& q) {
    DebugStruct(out, "ShortLocateQuote")
        .field("available_quantity", q.available_quantity)
        .field("rate_per_share", q.rate_per_share)
        .field("total_cost", q.total_cost)
        .field("expires_at", q.expires_at)
        .finish();
}

void debug_value(std::string& out, const ShortLocateRequest& r) {
    DebugStruct(out, "ShortLocateRequest")
        .field("id", r.id)
        .field("symbol", r.symbol)
        .field("requested_quantity", r.requested_quantity)
        .field("destination", r.destination)
        .field("status", r.status)
        .field("quote", r.quote)
        .field("created_at", r.created_at)
        .finish();
}

}  // namespace qmx
