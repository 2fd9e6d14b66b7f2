// The one rule every broker applies to an order before anything goes out:
// what the page can send, and nothing a broker could read as another order.
#pragma once

#include <optional>
#include <string>

#include "model/core_error.hpp"

namespace qmx {

// The order fields as Broker::place_order receives them.
struct OrderTicket {
    const std::string& symbol;
    const std::string& side;
    const std::string& order_type;
    double quantity;
    std::optional<double> price;
    std::optional<double> stop_price;
    const std::string& time_in_force;
};

// A symbol; quantity finite, above 0 and at most 2^53; price and stop price
// the same when given. For a broker that maps side, order type and time in
// force itself.
Result<void> check_order_amounts(const OrderTicket& order);

// The above; side "BUY" or "SELL"; order type "LIMIT", "MARKET", "STOP",
// "STOP_LIMIT" or "STOP_MARKET", with the prices its payload carries (a limit
// price for LIMIT and STOP_LIMIT, a stop price for STOP_LIMIT and
// STOP_MARKET); time in force "DAY" or "GTC". Each refusal is a config error
// naming the value.
Result<void> check_order(const OrderTicket& order);

}  // namespace qmx
