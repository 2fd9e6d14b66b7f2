// One order as the trader asked for it: read and checked once where the
// command reads its arguments, then handed whole to Broker::place_order.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace qmx {

enum class Side { Buy, Sell };
// Every type some broker takes; a broker refuses the ones it cannot carry.
enum class OrderType { Market, Limit, Stop, StopLimit, StopMarket };
// Every time in force some broker takes.
enum class TimeInForce { Day, Gtc, Ioc, Gtd, Opg, Fok, Dtc, Auc };
enum class PositionEffect { Opening, Closing };

// A time in force that no broker takes, as the page sent it: each broker
// refuses it at its own step, after the faults it has always named first.
struct UnknownTimeInForce {
    std::string text;
    bool operator==(const UnknownTimeInForce&) const = default;
};
using TicketTimeInForce = std::variant<TimeInForce, UnknownTimeInForce>;

struct OrderTicket {
    std::string symbol;
    Side side = Side::Buy;
    OrderType order_type = OrderType::Market;
    double quantity = 0;
    std::optional<double> limit_price;
    std::optional<double> stop_price;
    TicketTimeInForce time_in_force = TimeInForce::Day;
    // Closing when the order reduces a position; none leaves it to the broker.
    std::optional<PositionEffect> position_effect;
    std::optional<std::string> instrument_id;
};

// The texts the page sends for each value, which refusals quote.
std::string_view side_name(Side side);
std::string_view order_type_name(OrderType type);
std::string_view time_in_force_name(TimeInForce tif);
// The name, or the text as sent for an unknown one.
std::string_view time_in_force_name(const TicketTimeInForce& tif);
std::string_view position_effect_name(PositionEffect effect);

// The value a text names, exactly as the page sends it; none for any other.
std::optional<Side> side_named(std::string_view text);
std::optional<OrderType> order_type_named(std::string_view text);
std::optional<TimeInForce> time_in_force_named(std::string_view text);

// A table of what one side carries, each value with its word or code there.
template <class From, class To, std::size_t N>
using CarryTable = std::array<std::pair<From, To>, N>;

template <class From, class To, std::size_t N>
std::optional<To> carried(const CarryTable<From, To, N>& table, const From& value) {
    for (const auto& [from, to] : table)
        if (from == value) return to;
    return std::nullopt;
}

}  // namespace qmx
