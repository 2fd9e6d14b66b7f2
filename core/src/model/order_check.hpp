// The one rule that turns what the page sends into an order ticket, and the
// price rule every broker applies to the types it carries.
#pragma once

#include <optional>
#include <string>

#include "base/core_error.hpp"
#include "model/order_ticket.hpp"

namespace qmx {

// An order's fields as the command receives them.
struct OrderTexts {
    std::string symbol;
    std::string side;
    std::string order_type;
    double quantity = 0;
    std::optional<double> price;
    std::optional<double> stop_price;
    std::string time_in_force;
};

// A symbol; quantity finite, above 0 and at most 2^53; price and stop price
// the same when given. The reading checks it first; each broker checks it
// again at its edge, since a ticket can be made by hand.
Result<void> check_order_amounts(const OrderTicket& order);

// In this order: the amounts above; side "BUY" or "SELL"; an order type that
// some broker takes. Each refusal is a config error naming the value. A time
// in force no broker takes is kept as sent, for each broker to refuse where
// it always has. The price is the ticket's limit price; the position effect
// and instrument id are left for the command to find.
Result<OrderTicket> read_order_ticket(const OrderTexts& texts);

// The prices the type names: a limit price for LIMIT and STOP_LIMIT, a stop
// price for STOP_LIMIT and STOP_MARKET. A broker checks this once it has
// refused the types it cannot carry.
Result<void> check_order_prices(const OrderTicket& order);

// What a broker answers for a value it cannot carry.
CoreError unsupported_order_type(OrderType type);
CoreError unsupported_time_in_force(const TicketTimeInForce& tif);

// The broker's own value for the ticket's time in force, from its table of
// what it carries; refused when the table lacks it or no broker takes it.
template <class To, std::size_t N>
Result<To> carried_time_in_force(const CarryTable<TimeInForce, To, N>& table, const OrderTicket& order) {
    const auto* known = std::get_if<TimeInForce>(&order.time_in_force);
    if (auto to = known ? carried(table, *known) : std::nullopt) return *to;
    return fail(unsupported_time_in_force(order.time_in_force));
}

}  // namespace qmx
