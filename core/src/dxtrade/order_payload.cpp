/*
 * Turns an order ticket into the JSON text of a placement request in two steps: check, then write.
 * The tables of server words serve both steps, so a type or time in force that passed the check is
 * found again when the text is written. The check's result only refers to the ticket, which must
 * stay alive and unchanged until the payload is written. Closing a position takes neither step and
 * writes its arguments unchecked.
 */
#include "dxtrade/order_payload.hpp"

#include <charconv>
#include <cmath>

#include "base/number_text.hpp"
#include "base/try_assign.hpp"
#include "json/json_writer.hpp"
#include "model/order_check.hpp"

namespace qmx {

namespace {

// A signed 64-bit decimal with an optional sign, and nothing else.
std::optional<int64_t> decimal_id(std::string_view text) {
    // One sign at most: "+-7" names no instrument.
    bool plus = text.starts_with('+');
    // std::from_chars reads a leading minus but no plus, so the plus comes off by hand.
    if (plus) text.remove_prefix(1);
    if (text.empty() || text.starts_with('+') || (plus && text.starts_with('-'))) return std::nullopt;
    int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Digits must reach the end: "12a" parses as 12 but stops at the "a". A number beyond 64 bits
    // sets ec.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// What DXtrade carries, each in the server's own word.
constexpr CarryTable<Side, std::string_view, 2> SIDES{{{Side::Buy, "BUY"}, {Side::Sell, "SELL"}}};
constexpr CarryTable<OrderType, std::string_view, 5> ORDER_TYPES{{{OrderType::Limit, "LIMIT"},
                                                                  {OrderType::Market, "MARKET"},
                                                                  {OrderType::Stop, "STOP"},
                                                                  {OrderType::StopLimit, "STOP_LIMIT"},
                                                                  {OrderType::StopMarket, "STOP_MARKET"}}};
constexpr CarryTable<TimeInForce, std::string_view, 2> TIMES_IN_FORCE{
    {{TimeInForce::Day, "DAY"}, {TimeInForce::Gtc, "GTC"}}};
constexpr CarryTable<PositionEffect, std::string_view, 2> POSITION_EFFECTS{
    {{PositionEffect::Opening, "OPENING"}, {PositionEffect::Closing, "CLOSING"}}};

// The side alone decides the sign: a sell of 5 or of -5 gives -5, a buy of -5 gives 5.
double signed_quantity(const OrderTicket& o) {
    return o.side == Side::Sell ? -std::fabs(o.quantity) : std::fabs(o.quantity);
}

// True for 3.0, false for 2.5 and for zero. Infinity equals its own floor and passes, so callers
// need a finite quantity.
bool whole_quantity(const OrderTicket& o) {
    double q = signed_quantity(o);
    return o.quantity != 0 && q == std::floor(q);
}

}  // namespace

Result<CarriedOrder> carried_order(const OrderTicket& o) {
    if (!carried(ORDER_TYPES, o.order_type)) return fail(unsupported_order_type(o.order_type));
    QMX_TRY(check_order_prices(o));
    QMX_TRY(carried_time_in_force(TIMES_IN_FORCE, o));
    double q = signed_quantity(o);
    constexpr double two_63 = 9223372036854775808.0;
    // The range is lopsided like int64_t: a sell of 2^63 fits, a buy of 2^63 does not. This keeps
    // the integer cast in order_payload defined. Fractions need no bound, as doubles that large
    // are all whole.
    if (!std::isfinite(o.quantity) || (whole_quantity(o) && (q >= two_63 || q < -two_63)))
        return fail(CoreError::http("Invalid order quantity: " + number_text(o.quantity)));
    return CarriedOrder(o);
}

std::string order_payload(const CarriedOrder& carried_order, const OrderEnvelope& envelope) {
    const OrderTicket& o = carried_order.ticket();
    double quantity = signed_quantity(o);
    bool whole = whole_quantity(o);
    bool limit_type = o.order_type == OrderType::Limit || o.order_type == OrderType::StopLimit;
    bool stop_type = o.order_type == OrderType::StopMarket || o.order_type == OrderType::StopLimit;
    std::string out;
    JsonWriter w(out);
    w.begin_object();
    w.key("accountId").string(envelope.account_id);
    if (envelope.route)
        w.key("additionalParameters").begin_object().key("DXBRO_ROUTING").string(*envelope.route).end_object();
    w.key("legs").begin_array().begin_object();
    if (o.instrument_id) {
        // An id that is not a plain decimal leaves the key out; the leg then names its instrument
        // by symbol alone.
        if (auto id = decimal_id(*o.instrument_id)) w.key("instrumentId").integer(*id);
    }
    w.key("positionEffect").string(*carried(POSITION_EFFECTS, o.position_effect.value_or(PositionEffect::Opening)));
    w.key("ratioQuantity").integer(1);
    w.key("symbol").string(o.symbol);
    w.end_object().end_array();
    if (limit_type && o.limit_price) w.key("limitPrice").number(*o.limit_price);
    w.key("orderSide").string(*carried(SIDES, o.side));
    w.key("orderType").string(*carried(ORDER_TYPES, o.order_type));
    // 3.0 goes out through the integer writer, 2.5 and zero through the number writer.
    if (whole)
        w.key("quantity").integer(static_cast<int64_t>(quantity));
    else
        w.key("quantity").number(quantity);
    w.key("requestId").string(envelope.request_id);
    if (stop_type && o.stop_price) w.key("stopPrice").number(*o.stop_price);
    w.key("timeInForce").string(*carried_time_in_force(TIMES_IN_FORCE, o));
    w.end_object();
    return out;
}

std::string close_position_payload(const std::optional<std::string>& account_id, const std::string& position_code,
                                   const std::string& symbol, const std::string& request_id) {
    std::string out;
    JsonWriter w(out);
    w.begin_object().key("positionKey").begin_object();
    // Without an account the key is left out, whereas order_payload writes accountId even when it
    // is empty.
    if (account_id) w.key("accountId").string(*account_id);
    w.key("positionCode").string(position_code);
    w.key("symbol").string(symbol);
    w.end_object();
    w.key("requestId").string(request_id);
    w.end_object();
    return out;
}

}  // namespace qmx
