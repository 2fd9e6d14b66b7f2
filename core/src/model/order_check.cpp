#include "model/order_check.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace qmx {

namespace {

std::string number_text(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, end) : std::string("?");
}

// Beyond 2^53 a double no longer holds every whole number: no share count or
// price a broker takes lies there, and its text would not be the number meant.
constexpr double MAX_ORDER_NUMBER = 9007199254740992.0;

bool positive(double v) { return std::isfinite(v) && v > 0 && v <= MAX_ORDER_NUMBER; }

template <size_t N>
bool one_of(const std::string& text, const std::array<std::string_view, N>& allowed) {
    for (std::string_view a : allowed)
        if (text == a) return true;
    return false;
}

constexpr std::array<std::string_view, 2> SIDES{"BUY", "SELL"};
constexpr std::array<std::string_view, 5> ORDER_TYPES{"LIMIT", "MARKET", "STOP", "STOP_LIMIT", "STOP_MARKET"};
// A type that names a limit or a stop without its price would go out as an
// order the trader did not mean. STOP goes out without a stop price.
constexpr std::array<std::string_view, 2> LIMIT_TYPES{"LIMIT", "STOP_LIMIT"};
constexpr std::array<std::string_view, 2> STOP_TYPES{"STOP_LIMIT", "STOP_MARKET"};
constexpr std::array<std::string_view, 2> TIMES_IN_FORCE{"DAY", "GTC"};

}  // namespace

Result<void> check_order_amounts(const OrderTicket& order) {
    if (order.symbol.empty()) return fail(CoreError::config("Symbol required for orders"));
    if (!positive(order.quantity)) return fail(CoreError::config("Invalid order quantity: " + number_text(order.quantity)));
    if (order.price && !positive(*order.price))
        return fail(CoreError::config("Invalid order price: " + number_text(*order.price)));
    if (order.stop_price && !positive(*order.stop_price))
        return fail(CoreError::config("Invalid order stop price: " + number_text(*order.stop_price)));
    return {};
}

Result<void> check_order(const OrderTicket& order) {
    if (auto ok = check_order_amounts(order); !ok) return ok;
    if (!one_of(order.side, SIDES)) return fail(CoreError::config("Unsupported side: " + order.side));
    if (!one_of(order.order_type, ORDER_TYPES))
        return fail(CoreError::config("Unsupported order type: " + order.order_type));
    if (!order.price && one_of(order.order_type, LIMIT_TYPES))
        return fail(CoreError::config("Limit price required for " + order.order_type + " orders"));
    if (!order.stop_price && one_of(order.order_type, STOP_TYPES))
        return fail(CoreError::config("Stop price required for " + order.order_type + " orders"));
    if (!one_of(order.time_in_force, TIMES_IN_FORCE))
        return fail(CoreError::config("Unsupported time in force: " + order.time_in_force));
    return {};
}

}  // namespace qmx
