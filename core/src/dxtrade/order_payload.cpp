#include "dxtrade/order_payload.hpp"

#include <charconv>
#include <cmath>

#include "base/number_text.hpp"
#include "json/json_writer.hpp"

namespace qmx {

namespace {

// A signed 64-bit decimal with an optional sign, and nothing else.
std::optional<int64_t> decimal_id(std::string_view text) {
    // One sign at most: "+-7" names no instrument.
    bool plus = text.starts_with('+');
    if (plus) text.remove_prefix(1);
    if (text.empty() || text.starts_with('+') || (plus && text.starts_with('-'))) return std::nullopt;
    int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

std::string number_for_message(double v) {
    std::string s;
    append_number_text(s, v);
    return s;
}

}  // namespace

Result<std::string> order_payload(const OrderRequest& o) {
    double signed_quantity = o.side == "SELL" ? -std::fabs(o.quantity) : std::fabs(o.quantity);
    bool whole = o.quantity != 0 && signed_quantity == std::floor(signed_quantity);
    constexpr double two_63 = 9223372036854775808.0;
    if (!std::isfinite(o.quantity) || (whole && (signed_quantity >= two_63 || signed_quantity < -two_63)))
        return fail(CoreError::http("Invalid order quantity: " + number_for_message(o.quantity)));

    bool limit_type = o.order_type == "LIMIT" || o.order_type == "STOP_LIMIT";
    bool stop_type = o.order_type == "STOP_MARKET" || o.order_type == "STOP_LIMIT";
    std::string out;
    JsonWriter w(out);
    w.begin_object();
    w.key("accountId").string(o.account_id);
    if (o.route) w.key("additionalParameters").begin_object().key("DXBRO_ROUTING").string(*o.route).end_object();
    w.key("legs").begin_array().begin_object();
    if (o.instrument_id) {
        if (auto id = decimal_id(*o.instrument_id)) w.key("instrumentId").integer(*id);
    }
    w.key("positionEffect").string(o.position_effect.value_or("OPENING"));
    w.key("ratioQuantity").integer(1);
    w.key("symbol").string(o.symbol);
    w.end_object().end_array();
    if (limit_type && o.limit_price) w.key("limitPrice").number(*o.limit_price);
    w.key("orderSide").string(o.side);
    w.key("orderType").string(o.order_type);
    if (whole)
        w.key("quantity").integer(static_cast<int64_t>(signed_quantity));
    else
        w.key("quantity").number(signed_quantity);
    w.key("requestId").string(o.request_id);
    if (stop_type && o.stop_price) w.key("stopPrice").number(*o.stop_price);
    w.key("timeInForce").string(o.time_in_force);
    w.end_object();
    return out;
}

std::string close_position_payload(const std::optional<std::string>& account_id, const std::string& position_code,
                                   const std::string& symbol, const std::string& request_id) {
    std::string out;
    JsonWriter w(out);
    w.begin_object().key("positionKey").begin_object();
    if (account_id) w.key("accountId").string(*account_id);
    w.key("positionCode").string(position_code);
    w.key("symbol").string(symbol);
    w.end_object();
    w.key("requestId").string(request_id);
    w.end_object();
    return out;
}

}  // namespace qmx
