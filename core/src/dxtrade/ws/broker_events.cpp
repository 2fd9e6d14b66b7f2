/*
 * Turns one stream message into broker events at the end of the caller's list.
 * append_broker_events visits the message: a kind that is itself an alternative of BrokerEvent
 * moves across whole, and any other kind goes to its events_of overload, which may add one event,
 * one per list item, or none. The message is taken by value and its payload moved out, so a caller
 * that still needs its message must pass a copy.
 */
#include "dxtrade/ws/broker_events.hpp"

#include <type_traits>
#include <utility>

#include "base/debug_switch.hpp"
#include "base/utf8.hpp"
#include "dxtrade/ws/stream_debug.hpp"
#include "json/json_value_text.hpp"
#include "json/json_writer.hpp"
#include "model/price_quote.hpp"

namespace qmx {

// The id can be any JSON value and becomes text here: the number 12345 gives "12345", and null
// gives an empty string.
Account to_account(DxTradeAccount a) {
    return Account{json_value_to_string(a.id), std::move(a.accountCode),     a.paperMoney,
                   std::move(a.cashType),      std::move(a.tradeAssetTypes), std::move(a.currency)};
}

namespace {

void append_price_updates(std::vector<PriceQuote>& quotes, std::vector<BrokerEvent>& out) {
    out.reserve(out.size() + quotes.size());
    for (PriceQuote& q : quotes) out.emplace_back(event::PriceUpdate{std::move(q)});
}

// Asks at compile time whether T is exactly one of the variant's alternatives. The primary
// template has no body, so a second argument that is not a std::variant fails to compile.
template <class T, class Variant>
struct is_alternative;
template <class T, class... Ts>
struct is_alternative<T, std::variant<Ts...>> : std::bool_constant<(std::is_same_v<T, Ts> || ...)> {};

void events_of(wsmsg::Accounts& m, std::vector<BrokerEvent>& out) {
    event::Accounts e;
    if (m.current_account) e.current_account = to_account(std::move(*m.current_account));
    e.available_accounts.reserve(m.available_accounts.size());
    for (DxTradeAccount& a : m.available_accounts) e.available_accounts.push_back(to_account(std::move(a)));
    out.emplace_back(std::move(e));
}

void events_of(wsmsg::Quote& m, std::vector<BrokerEvent>& out) { append_price_updates(m.quotes, out); }
void events_of(wsmsg::Trade& m, std::vector<BrokerEvent>& out) { append_price_updates(m.quotes, out); }
void events_of(wsmsg::Summary& m, std::vector<BrokerEvent>& out) { append_price_updates(m.quotes, out); }
void events_of(wsmsg::ShortLocateOrders& m, std::vector<BrokerEvent>& out) {
    out.reserve(out.size() + m.requests.size());
    for (ShortLocateRequest& r : m.requests) out.emplace_back(event::ShortLocateUpdate{std::move(r)});
}
void events_of(wsmsg::Unhandled& m, std::vector<BrokerEvent>&) {
    if (stream_debug_enabled()) {
        // The body is turned into text only with debugging on, so ignored messages cost little
        // otherwise.
        std::string body = compact_json(m.body);
        log_line("[ws] Unhandled message type=" + m.type + " body=" + std::string(utf8_prefix(body, 200)));
    }
}

}  // namespace

void append_broker_events(WsMessage message, std::vector<BrokerEvent>& out) {
    std::visit(
        [&out](auto& m) {
            using Kind = std::decay_t<decltype(m)>;
            // Kinds that are a broker event already become exactly that event.
            if constexpr (is_alternative<Kind, BrokerEvent>::value) {
                out.emplace_back(std::move(m));
            } else {
                // A message kind that is neither a broker event nor covered by an events_of
                // overload fails to compile here, so a new kind cannot be dropped silently.
                events_of(m, out);
            }
        },
        message);
}

std::vector<BrokerEvent> to_broker_events(WsMessage message) {
    std::vector<BrokerEvent> out;
    append_broker_events(std::move(message), out);
    return out;
}

}  // namespace qmx
