/*
 * Turns one stream envelope into one typed message by matching its type string to a small
 * function, an arm, that reads the body. Each arm answers with a message or with nullopt, and
 * nullopt makes dispatch_message hand the envelope back as Unhandled. Arms get the body by const
 * reference, so a refused body can still be returned whole. Nothing is kept between calls; the
 * debug switch only decides whether extra lines are logged.
 */
#include "dxtrade/ws/dispatch.hpp"

#include <utility>

#include "base/debug_switch.hpp"
#include "base/debug_text.hpp"
#include "base/epoch_time.hpp"
#include "dxtrade/ws/short_locate_messages.hpp"
#include "dxtrade/ws/stream_debug.hpp"
#include "json/json_value_text.hpp"
#include "json/json_writer.hpp"
#include "model/record_readers.hpp"

namespace qmx {

using Json = nlohmann::json;

// Typed as an arm's own result, so an arm can log and give up in one return statement. With debug
// off the reader's error text is dropped and only the Unhandled result shows that reading failed.
std::optional<WsMessage> arm_failed(std::string_view line_start, const CoreError& error) {
    if (stream_debug_enabled()) log_line(std::string(line_start) + error.text);
    return std::nullopt;
}

// The switch is tested before the text is built, so a large body is not serialized when nobody
// will see it.
void log_raw_body(std::string_view type, const Json& body) {
    if (stream_debug_enabled()) log_line("[ws] " + std::string(type) + " raw body: " + compact_json(body));
}

namespace {

std::optional<WsMessage> accounts_arm(const Json& body) {
    auto read = read_accounts_body(body);
    if (!read) return arm_failed("[ws] Failed to parse ACCOUNTS body: ", read.error());
    return wsmsg::Accounts{std::move(read->currentAccount), std::move(read->availableAccounts)};
}

// Cannot refuse a body: an id that is missing or not a string, or a body that is not an object,
// still gives AccountSwitched, with an empty id. A receiver must therefore expect the empty id.
std::optional<WsMessage> account_switched_arm(const Json& body) {
    std::string account_id;
    if (body.is_object()) {
        if (auto it = body.find("accountId"); it != body.end() && it->is_string()) account_id = it->get<std::string>();
    }
    if (stream_debug_enabled()) log_line("[ws] ACCOUNT_SWITCHED to " + account_id);
    return wsmsg::AccountSwitched{std::move(account_id)};
}

std::optional<WsMessage> account_metrics_arm(std::string account_id, const Json& body) {
    auto read = read_account_metrics_body(body);
    if (!read) return arm_failed("[ws] Failed to parse ACCOUNT_METRICS body: ", read.error());
    // Absent figures end as Unhandled like a bad body does, but without a log line.
    if (!read->allMetrics) return std::nullopt;  // no figures: not an error
    return wsmsg::AccountMetrics{std::move(account_id), std::move(*read->allMetrics)};
}

}  // namespace

// Changes the order in place and only fills fields that are still empty, so a value the server
// sent is never replaced. Fields with no source to derive them from stay empty.
void complete_stream_order(Order& o, const std::string& account_id) {
    if (!o.account && !account_id.empty()) o.account = account_id;
    // The is_object test must come before key(), which nlohmann allows only on object iterators.
    // For {"b":1,"a":{}} the instrument becomes "a", whatever order the server wrote the keys in.
    if (!o.instrument && o.instruments && o.instruments->is_object() && !o.instruments->empty()) {
        o.instrument = o.instruments->begin().key();  // keys are held in ascending byte order
    }
    // Zero counts as BUY, and so does -0.0, since -0.0 >= 0 holds; -5 gives SELL.
    if (!o.side && o.quantity) o.side = *o.quantity >= 0 ? "BUY" : "SELL";
    if (!o.tif) o.tif = o.time_in_force;
    if (!o.issue_time && o.created_time) o.issue_time = format_epoch_millis(*o.created_time);
    // The last fill outranks the last modification, which is used only when no fill time is
    // present.
    if (!o.transaction_time) {
        if (o.last_fill_time) {
            o.transaction_time = format_epoch_millis(*o.last_fill_time);
        } else if (o.modified_time) {
            o.transaction_time = format_epoch_millis(*o.modified_time);
        }
    }
}

namespace {

std::optional<WsMessage> orders_arm(std::string account_id, const Json& body) {
    // Logged before reading, so the body is on record even when the reader refuses it.
    log_raw_body("ORDERS", body);
    auto orders = deserialize_orders(body);
    if (!orders) return arm_failed("[ws] Failed to parse ORDERS body: ", orders.error());
    // Must run before the next line moves account_id away, since each order may need a copy of it.
    for (Order& o : *orders) complete_stream_order(o, account_id);
    return wsmsg::Orders{std::move(account_id), std::move(*orders)};
}

std::optional<WsMessage> positions_arm(std::string account_id, const Json& body) {
    log_raw_body("POSITIONS", body);
    auto positions = deserialize_positions(body);
    if (!positions) return arm_failed("[ws] Failed to parse POSITIONS body: ", positions.error());
    return wsmsg::Positions{std::move(account_id), std::move(*positions)};
}

std::optional<WsMessage> instruments_arm(const Json& body) {
    auto instruments = deserialize_instruments(body);
    if (!instruments) return arm_failed("[ws] Failed to parse INSTRUMENTS body: ", instruments.error());
    return wsmsg::Instruments{std::move(*instruments)};
}

// Entries that to_price_quote gives nothing for are left out, so the message may hold fewer quotes
// than the body, or none, and still counts as handled.
std::optional<WsMessage> quote_arm(const Json& body) {
    auto read = read_quote_list(body);
    if (!read) return arm_failed("[ws] Failed to parse QUOTE body: ", read.error());
    wsmsg::Quote out;
    out.quotes.reserve(read->size());
    for (QuoteWire& q : *read)
        if (auto quote = to_price_quote(std::move(q))) out.quotes.push_back(std::move(*quote));
    return out;
}

std::optional<WsMessage> trade_arm(const Json& body) {
    auto read = read_trade_list(body);
    if (!read) return arm_failed("[ws] Failed to parse TRADE body: ", read.error());
    wsmsg::Trade out;
    out.quotes.reserve(read->size());
    for (TradeWire& t : *read) {
        // An absent symbol drops only this entry; the rest of the trades still go through.
        if (!t.symbol) continue;
        // Bid and ask stay empty because a trade tells neither; the last traded price goes where a
        // quote carries its mark price.
        out.quotes.push_back(PriceQuote{std::move(*t.symbol), std::nullopt, std::nullopt, t.last, t.time});
    }
    return out;
}

std::optional<WsMessage> summary_arm(const Json& body) {
    // Read so that a malformed body is noticed; nothing in it is used.
    auto read = read_summary_list(body);
    if (!read) return arm_failed("[ws] Failed to parse SUMMARY body: ", read.error());
    return wsmsg::Summary{};
}

std::optional<WsMessage> default_routes_arm(const Json& body) {
    auto read = read_default_routes_body(body);
    if (!read) return arm_failed("[ws] Failed to parse XOLT_DEFAULT_BROKERAGE_ROUTING: ", read.error());
    if (stream_debug_enabled()) log_line("[ws] DEFAULT_ROUTES: " + debug_text(read->defaultRoutes));
    return wsmsg::DefaultRoutes{std::move(read->defaultRoutes)};
}

std::optional<WsMessage> user_settings_arm(const Json& body) {
    auto read = read_user_settings_body(body);
    if (!read) return arm_failed("[ws] Failed to parse USER_SETTINGS: ", read.error());
    if (stream_debug_enabled()) log_line("[ws] USER_SETTINGS: " + std::to_string(read->settings.size()) + " keys");
    return wsmsg::UserSettings{std::move(read->settings)};
}

// Gives nullptr both for a missing key and for a value of another type, so callers test once. The
// pointer refers into the object and is good only as long as that object lives and is unchanged.
const Json* string_member(const Json& object, std::string_view key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? &*it : nullptr;
}

// The first TRADE_LOG entry that reports a rejected order with a reason.
std::optional<WsMessage> message_arm(const Json& body) {
    if (!body.is_array()) return std::nullopt;
    for (const Json& entry : body) {
        if (!entry.is_object()) continue;
        const Json* category = string_member(entry, "messageCategory");
        if (category == nullptr || *category != "TRADE_LOG") continue;
        auto params_it = entry.find("parametersTO");
        if (params_it == entry.end() || !params_it->is_object()) continue;
        const Json& params = *params_it;
        const Json* status = string_member(params, "orderStatus");
        if (status == nullptr || *status != "REJECTED") continue;
        const Json* reason = string_member(params, "rejectReason");
        // An entry with an empty reason is passed over, and a later entry may still supply the
        // rejection.
        if (reason == nullptr || reason->get_ref<const std::string&>().empty()) continue;

        wsmsg::OrderRejection out;
        out.reason = reason->get<std::string>();
        if (const Json* symbol = string_member(params, "symbol")) out.symbol = symbol->get<std::string>();
        // orderKey is preferred, but only as a string: with orderKey 123 and orderCode "OC-9" the
        // code becomes "OC-9". With neither, order_code keeps its default.
        if (const Json* key = string_member(params, "orderKey")) {
            out.order_code = key->get<std::string>();
        } else if (const Json* code = string_member(params, "orderCode")) {
            out.order_code = code->get<std::string>();
        }
        // A refused order must be seen even without debug logging.
        log_line("[ws] ORDER REJECTED: symbol=" + out.symbol + " reason=" + out.reason);
        return out;
    }
    return std::nullopt;
}

// Types are compared exactly, so case and spaces matter. The account id goes only to the metrics,
// orders and positions arms; the others ignore it. A new type needs a line here, or it falls
// through to nullopt.
std::optional<WsMessage> run_arm(std::string_view type, std::string account_id, const Json& body) {
    if (type == "ACCOUNTS") return accounts_arm(body);
    if (type == "ACCOUNT_SWITCHED") return account_switched_arm(body);
    if (type == "ACCOUNT_METRICS") return account_metrics_arm(std::move(account_id), body);
    if (type == "ORDERS") return orders_arm(std::move(account_id), body);
    if (type == "POSITIONS") return positions_arm(std::move(account_id), body);
    if (type == "INSTRUMENTS") return instruments_arm(body);
    if (type == "QUOTE") return quote_arm(body);
    if (type == "TRADE") return trade_arm(body);
    if (type == "SUMMARY") return summary_arm(body);
    if (type == "SHORT_LOCATE_DESTINATIONS") return short_locate_destinations_arm(body);
    if (type == "SHORT_LOCATE_ORDER") return short_locate_orders_arm(body);
    if (is_short_locate_update_type(type)) return short_locate_update_arm(type, body);
    if (type == "XOLT_DEFAULT_BROKERAGE_ROUTING") return default_routes_arm(body);
    if (type == "USER_SETTINGS") return user_settings_arm(body);
    if (type == "MESSAGE") return message_arm(body);
    return std::nullopt;
}

}  // namespace

// The id is turned into text first, so a numeric 12345 reaches the arms as "12345". Type and body
// are only lent to run_arm, which is why both can still be moved into Unhandled after it has
// answered nullopt.
WsMessage dispatch_message(WsEnvelope envelope) {
    std::string account_id = json_value_to_string(envelope.account_id);
    if (auto message = run_arm(envelope.type, std::move(account_id), envelope.body)) return std::move(*message);
    return wsmsg::Unhandled{std::move(envelope.type), std::move(envelope.body)};
}

}  // namespace qmx
