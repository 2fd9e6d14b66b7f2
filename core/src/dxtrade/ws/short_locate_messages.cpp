/*
 * Turns the JSON bodies of short-locate messages into the dispatcher's message values. Each arm
 * has a record reader check the body and hands a failure to arm_failed; the order and update arms
 * then convert the wire records to ShortLocateRequest. Orders and updates have separate converters
 * and separate status words, but end in the same record type. Nothing is kept between calls; only
 * missing creation times bring in the clock.
 */
#include "dxtrade/ws/short_locate_messages.hpp"

#include <array>
#include <chrono>
#include <utility>

#include "base/debug_switch.hpp"
#include "base/epoch_time.hpp"
#include "dxtrade/ws/dispatch.hpp"
#include "dxtrade/ws/stream_debug.hpp"
#include "model/record_readers.hpp"

namespace qmx {

using Json = nlohmann::json;

std::string locate_time_text(int64_t ms) { return format_epoch_millis(ms); }

std::string current_time_text() {
    using namespace std::chrono;
    // system_clock counts from the Unix epoch, which format_epoch_millis needs; steady_clock has
    // no such fixed origin.
    auto now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return format_epoch_millis(static_cast<int64_t>(now));
}

// Matches whole words, case included. An unknown state counts as Pending, so the order is kept
// rather than dropped; even "DECLINED" ends there, as no order state maps to Declined.
ShortLocateStatus status_from_order_state(std::string_view state) {
    if (state == "PRICE_INQUIRED") return ShortLocateStatus::Pending;
    if (state == "LOCATE_OFFER_RECEIVED") return ShortLocateStatus::Quoted;
    if (state == "LOCATE_OFFER_ACCEPTED" || state == "LOCATE_FILLED") return ShortLocateStatus::Accepted;
    if (state == "REJECTED") return ShortLocateStatus::Failed;
    if (state == "EXPIRED") return ShortLocateStatus::Expired;
    return ShortLocateStatus::Pending;
}

// Update messages have their own vocabulary: "FILLED" is known here but not as an order state,
// while "LOCATE_FILLED" would fall through to Pending here.
ShortLocateStatus status_from_update_status(std::string_view status) {
    struct Word {
        std::string_view word;
        ShortLocateStatus status;
    };
    // The array size is deduced, so a new word needs only its row. The words are distinct, so row
    // order does not affect the result.
    static constexpr std::array WORDS{
        Word{"PENDING", ShortLocateStatus::Pending},
        Word{"SUBMITTED", ShortLocateStatus::Pending},
        Word{"PROCESSING", ShortLocateStatus::Pending},
        Word{"QUOTED", ShortLocateStatus::Quoted},
        Word{"OFFER", ShortLocateStatus::Quoted},
        Word{"AVAILABLE", ShortLocateStatus::Quoted},
        Word{"ACCEPTED", ShortLocateStatus::Accepted},
        Word{"FILLED", ShortLocateStatus::Accepted},
        Word{"CONFIRMED", ShortLocateStatus::Accepted},
        Word{"DECLINED", ShortLocateStatus::Declined},
        Word{"REJECTED_BY_USER", ShortLocateStatus::Declined},
        Word{"EXPIRED", ShortLocateStatus::Expired},
        Word{"TIMEOUT", ShortLocateStatus::Expired},
        Word{"FAILED", ShortLocateStatus::Failed},
        Word{"REJECTED", ShortLocateStatus::Failed},
        Word{"ERROR", ShortLocateStatus::Failed},
    };
    for (const Word& w : WORDS)
        if (w.word == status) return w.status;
    return ShortLocateStatus::Pending;
}

ShortLocateRequest request_from_order_wire(ShortLocateOrderWire wire) {
    ShortLocateRequest r;
    r.id = std::to_string(wire.orderId);
    r.symbol = std::move(wire.symbol);
    r.requested_quantity = wire.requestedQuantity;
    r.destination = std::move(wire.provider);
    r.status = status_from_order_state(wire.state);
    // The offered quantity alone decides whether there is a quote: with 0, a price is dropped. The
    // status comes from the state word, so a Quoted request may still have no quote.
    if (wire.offerQuantity > 0) {
        // expiresIn is a point in time, not a duration.
        r.quote = ShortLocateQuote{wire.offerQuantity, wire.offerPrice, wire.totalPrice,
                                   wire.expiresIn > 0 ? locate_time_text(wire.expiresIn) : std::string()};
    }
    // Zero or negative means no time was given: 86400000 becomes "1970-01-02T00:00:00Z", while 0
    // becomes the current time.
    r.created_at = wire.createdTime > 0 ? locate_time_text(wire.createdTime) : current_time_text();
    return r;
}

std::optional<ShortLocateRequest> request_from_update_body(ShortLocateUpdateBody body) {
    ShortLocateRequest r;
    // Only presence is tested, so an id that is present wins over requestId even if it is empty.
    if (body.id) {
        r.id = std::move(*body.id);
    } else if (body.requestId) {
        r.id = std::move(*body.requestId);
    } else {
        return std::nullopt;
    }
    r.symbol = body.symbol.value_or("");
    r.destination = body.destination.value_or("");
    r.requested_quantity = body.requestedQuantity ? *body.requestedQuantity : body.quantity.value_or(0);
    r.status = body.status ? status_from_update_status(*body.status) : ShortLocateStatus::Pending;
    // Any one of these three makes a quote; a total cost or an expiry alone does not.
    if (body.availableQuantity || body.rate || body.ratePerShare) {
        ShortLocateQuote q;
        q.rate_per_share = body.ratePerShare ? *body.ratePerShare : body.rate.value_or(0.0);
        // Falls back on the requested quantity, which must therefore be set before this. With
        // quantity 200 and ratePerShare 0.05 alone, 200 are available at a cost of 200 * 0.05 =
        // 10.0.
        q.available_quantity = body.availableQuantity.value_or(r.requested_quantity);
        q.total_cost = body.totalCost ? *body.totalCost : static_cast<double>(q.available_quantity) * q.rate_per_share;
        // The text form wins and is passed on unparsed; only the millisecond form is formatted
        // here.
        if (body.expiresAt) {
            q.expires_at = std::move(*body.expiresAt);
        } else if (body.expirationTime) {
            q.expires_at = locate_time_text(*body.expirationTime);
        }
        r.quote = std::move(q);
    }
    // Unlike in an order, a time that is present is used whatever its value: -1 gives an empty
    // text, not the current time.
    r.created_at = body.createdTime ? locate_time_text(*body.createdTime) : current_time_text();
    return r;
}

std::optional<WsMessage> short_locate_destinations_arm(const Json& body) {
    auto read = read_short_locate_destinations_body(body);
    if (!read) return arm_failed("[ws] Failed to parse SHORT_LOCATE_DESTINATIONS body: ", read.error());
    return wsmsg::ShortLocateDestinations{std::move(read->destinationCodes)};
}

std::optional<WsMessage> short_locate_orders_arm(const Json& body) {
    // Logged before parsing, so a body that then fails can still be seen.
    log_raw_body("SHORT_LOCATE_ORDER", body);
    auto read = read_short_locate_order_list(body);
    if (!read) return arm_failed("[ws] Failed to parse SHORT_LOCATE_ORDER body: ", read.error());
    wsmsg::ShortLocateOrders out;
    out.requests.reserve(read->size());
    for (ShortLocateOrderWire& w : *read) out.requests.push_back(request_from_order_wire(std::move(w)));
    return out;
}

bool is_short_locate_update_type(std::string_view type) {
    return type == "SHORT_LOCATE_UPDATE" || type == "SHORT_LOCATE_QUOTE" || type == "SHORT_LOCATE_STATUS" ||
           type == "SHORT_LOCATE_REQUEST";
}

std::optional<WsMessage> short_locate_update_arm(std::string_view type, const Json& body) {
    log_raw_body(type, body);
    auto read = read_short_locate_update_body(body);
    if (!read) return arm_failed("[ws] Failed to parse " + std::string(type) + " body: ", read.error());
    auto request = request_from_update_body(std::move(*read));
    // A body can parse well and still name no locate; that also ends without a message, but with
    // its own log line.
    if (!request) {
        if (stream_debug_enabled())
            log_line("[ws] Failed to convert " + std::string(type) + " body to ShortLocateRequest");
        return std::nullopt;
    }
    return wsmsg::ShortLocateUpdate{std::move(*request)};
}

}  // namespace qmx
