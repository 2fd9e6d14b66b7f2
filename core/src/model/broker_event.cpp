/*
 * Turns a broker event into a line of debug text that starts with the event's kind.
 * fmt_broker_event visits the variant with EventText, whose overloads append to one shared string.
 * Events with several parts are written with named fields through DebugStruct, and those with a
 * single value through one_value.
 */
#include "model/broker_event.hpp"

#include "model/record_debug.hpp"

namespace qmx {

namespace {

// Appends to out without clearing it. The value is written by debug_value, so T needs an overload
// of that function.
template <class T>
void one_value(std::string& out, std::string_view name, const T& v) {
    out.append(name);
    out.push_back('(');
    debug_value(out, v);
    out.push_back(')');
}

// Has one overload per event kind and no catch-all, so a new kind in BrokerEvent needs its own
// overload here. It holds a reference, so the string must outlive the visitor.
struct EventText {
    std::string& out;

    void operator()(const event::Accounts& e) {
        DebugStruct(out, "Accounts")
            .field("current_account", e.current_account)
            .field("available_accounts", e.available_accounts)
            .finish();
    }
    void operator()(const event::AccountSwitched& e) {
        DebugStruct(out, "AccountSwitched").field("account_id", e.account_id).finish();
    }
    void operator()(const event::AccountMetrics& e) {
        DebugStruct(out, "AccountMetrics").field("account_id", e.account_id).field("metrics", e.metrics).finish();
    }
    void operator()(const event::Orders& e) {
        DebugStruct(out, "Orders").field("account_id", e.account_id).field("orders", e.orders).finish();
    }
    void operator()(const event::Positions& e) {
        DebugStruct(out, "Positions").field("account_id", e.account_id).field("positions", e.positions).finish();
    }
    void operator()(const event::Instruments& e) { one_value(out, "Instruments", e.instruments); }
    void operator()(const event::PriceUpdate& e) { one_value(out, "PriceUpdate", e.quote); }
    void operator()(const event::ShortLocateDestinations& e) {
        one_value(out, "ShortLocateDestinations", e.destinations);
    }
    void operator()(const event::ShortLocateUpdate& e) { one_value(out, "ShortLocateUpdate", e.request); }
    void operator()(const event::OrderRejection& e) {
        DebugStruct(out, "OrderRejection")
            .field("order_code", e.order_code)
            .field("symbol", e.symbol)
            .field("reason", e.reason)
            .finish();
    }
    void operator()(const event::DefaultRoutes& e) { one_value(out, "DefaultRoutes", e.routes); }
    void operator()(const event::UserSettings& e) { one_value(out, "UserSettings", e.settings); }
    void operator()(const event::Heartbeat&) { out.append("Heartbeat"); }
};

}  // namespace

std::string fmt_broker_event(const BrokerEvent& e) {
    std::string out;
    // The temporary visitor lives until the visit ends, and out is returned only after that.
    std::visit(EventText{out}, e);
    return out;
}

}  // namespace qmx
