#include "model/order_check.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

#include "base/number_text.hpp"
#include "base/try_assign.hpp"

namespace qmx {

namespace {

// Beyond 2^53 a double no longer holds every whole number: no share count or
// price a broker takes lies there, and its text would not be the number meant.
constexpr double MAX_ORDER_NUMBER = 9007199254740992.0;

bool positive(double v) { return std::isfinite(v) && v > 0 && v <= MAX_ORDER_NUMBER; }

// A type that names a limit or a stop without its price would go out as an
// order the trader did not mean. STOP goes out without a stop price.
constexpr std::array<OrderType, 2> LIMIT_TYPES{OrderType::Limit, OrderType::StopLimit};
constexpr std::array<OrderType, 2> STOP_TYPES{OrderType::StopLimit, OrderType::StopMarket};

bool one_of(OrderType type, const std::array<OrderType, 2>& types) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

CoreError price_required(std::string_view which, OrderType type) {
    return CoreError::config(std::string(which) + " price required for " + std::string(order_type_name(type)) +
                             " orders");
}

}  // namespace

Result<void> check_order_amounts(const OrderTicket& order) {
    if (order.symbol.empty()) return fail(CoreError::config("Symbol required for orders"));
    if (!positive(order.quantity))
        return fail(CoreError::config("Invalid order quantity: " + plain_number_text(order.quantity)));
    if (order.limit_price && !positive(*order.limit_price))
        return fail(CoreError::config("Invalid order price: " + plain_number_text(*order.limit_price)));
    if (order.stop_price && !positive(*order.stop_price))
        return fail(CoreError::config("Invalid order stop price: " + plain_number_text(*order.stop_price)));
    return {};
}

Result<OrderTicket> read_order_ticket(const OrderTexts& t) {
    OrderTicket ticket{t.symbol,     Side::Buy,        OrderType::Market, t.quantity,  t.price,
                       t.stop_price, TimeInForce::Day, std::nullopt,      std::nullopt};
    QMX_TRY(check_order_amounts(ticket));
    auto side = side_named(t.side);
    if (!side) return fail(CoreError::config("Unsupported side: " + t.side));
    auto type = order_type_named(t.order_type);
    if (!type) return fail(CoreError::config("Unsupported order type: " + t.order_type));
    ticket.side = *side;
    ticket.order_type = *type;
    if (auto tif = time_in_force_named(t.time_in_force))
        ticket.time_in_force = *tif;
    else
        ticket.time_in_force = UnknownTimeInForce{t.time_in_force};
    return ticket;
}

Result<void> check_order_prices(const OrderTicket& order) {
    if (!order.limit_price && one_of(order.order_type, LIMIT_TYPES))
        return fail(price_required("Limit", order.order_type));
    if (!order.stop_price && one_of(order.order_type, STOP_TYPES))
        return fail(price_required("Stop", order.order_type));
    return {};
}

CoreError unsupported_order_type(OrderType type) {
    return CoreError::config("Unsupported order type: " + std::string(order_type_name(type)));
}

CoreError unsupported_time_in_force(const TicketTimeInForce& tif) {
    return CoreError::config("Unsupported time in force: " + std::string(time_in_force_name(tif)));
}

}  // namespace qmx
