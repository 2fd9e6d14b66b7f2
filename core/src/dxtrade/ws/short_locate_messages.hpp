// The short-locate arms of the stream dispatcher: destinations, the list of
// locate orders, and single locate updates, turned into ShortLocateRequest
// records with their quotes and statuses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "dxtrade/ws/wire_records.hpp"
#include "dxtrade/ws/ws_message.hpp"
#include "model/short_locate.hpp"

namespace qmx {

// No message means the envelope ends Unhandled.
std::optional<WsMessage> short_locate_destinations_arm(const nlohmann::json& body);
std::optional<WsMessage> short_locate_orders_arm(const nlohmann::json& body);
// SHORT_LOCATE_UPDATE, _QUOTE, _STATUS and _REQUEST share one arm.
bool is_short_locate_update_type(std::string_view type);
std::optional<WsMessage> short_locate_update_arm(std::string_view type, const nlohmann::json& body);

ShortLocateRequest request_from_order_wire(ShortLocateOrderWire wire);
// Nothing when the body names no locate (neither id nor requestId).
std::optional<ShortLocateRequest> request_from_update_body(ShortLocateUpdateBody body);

ShortLocateStatus status_from_order_state(std::string_view state);
ShortLocateStatus status_from_update_status(std::string_view status);

// "%Y-%m-%dT%H:%M:%SZ" of Unix milliseconds; empty when there is no such
// instant (a negative value that is not a whole second).
std::string locate_time_text(int64_t ms);
std::string current_time_text();

}  // namespace qmx
