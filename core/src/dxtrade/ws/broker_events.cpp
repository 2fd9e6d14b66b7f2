#include "dxtrade/ws/broker_events.hpp"

#include <type_traits>
#include <utility>

#include "dxtrade/ws/json_value_text.hpp"
#include "dxtrade/ws/stream_debug.hpp"
#include "model/debug_switch.hpp"
#include "model/json_writer.hpp"

namespace qmx {

Account to_account(DxTradeAccount a) {
    return Account{json_value_to_string(a.id), std::move(a.accountCode), a.paperMoney,
                   std::move(a.cashType),      std::move(a.tradeAssetTypes), std::move(a.currency)};
}

std::vector<BrokerEvent> price_update_events(std::vector<PriceQuote> quotes) {
    std::vector<BrokerEvent> out;
    out.reserve(quotes.size());
    for (PriceQuote& q : quotes) out.emplace_back(event::PriceUpdate{std::move(q)});
    return out;
}

namespace {

template <class T, class Variant>
struct is_alternative;
template <class T, class... Ts>
struct is_alternative<T, std::variant<Ts...>> : std::bool_constant<(std::is_same_v<T, Ts> || ...)> {};

std::vector<BrokerEvent> one(BrokerEvent e) {
    std::vector<BrokerEvent> out;
    out.push_back(std::move(e));
    return out;
}

std::vector<BrokerEvent> events_of(wsmsg::Accounts m) {
    event::Accounts e;
    if (m.current_account) e.current_account = to_account(std::move(*m.current_account));
    e.available_accounts.reserve(m.available_accounts.size());
    for (DxTradeAccount& a : m.available_accounts) e.available_accounts.push_back(to_account(std::move(a)));
    return one(std::move(e));
}

std::vector<BrokerEvent> events_of(wsmsg::Quote m) { return price_update_events(std::move(m.quotes)); }
std::vector<BrokerEvent> events_of(wsmsg::Trade m) { return price_update_events(std::move(m.quotes)); }
std::vector<BrokerEvent> events_of(wsmsg::Summary m) { return price_update_events(std::move(m.quotes)); }
std::vector<BrokerEvent> events_of(wsmsg::ShortLocateOrders m) {
    std::vector<BrokerEvent> out;
    out.reserve(m.requests.size());
    for (ShortLocateRequest& r : m.requests) out.emplace_back(event::ShortLocateUpdate{std::move(r)});
    return out;
}
std::vector<BrokerEvent> events_of(wsmsg::Unhandled m) {
    if (stream_debug_enabled()) {
        std::string body = compact_json(m.body);
        log_line("[ws] Unhandled message type=" + m.type + " body=" + std::string(utf8_prefix(body, 200)));
    }
    return {};
}

}  // namespace

std::vector<BrokerEvent> to_broker_events(WsMessage message) {
    return std::visit(
        [](auto&& m) {
            using Kind = std::decay_t<decltype(m)>;
            // Kinds that are a broker event already become exactly that event.
            if constexpr (is_alternative<Kind, BrokerEvent>::value) {
                return one(std::move(m));
            } else {
                return events_of(std::move(m));
            }
        },
        std::move(message));
}

}  // namespace qmx
