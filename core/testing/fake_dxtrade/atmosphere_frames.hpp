// Atmosphere frames as a DXtrade server sends them with message-size tracking:
// "<length>|<message>". Built from the wire format, not from the client's parser.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qmx::fake {

// A tracking id of the Atmosphere shape (36 characters of hex digits and "-").
inline constexpr std::string_view TRACKING_ID_1 = "3c2ea8a4-7d1b-4e34-9f0e-5a6b7c8d9e01";
inline constexpr std::string_view TRACKING_ID_2 = "b7f0c3d2-1a2b-4c3d-8e9f-0a1b2c3d4e5f";

// The first frame of a stream: the tracking id, the heartbeat interval and padding.
std::string tracking_frame(std::string_view tracking_id);
// One message, preceded by its length in UTF-16 code units.
std::string message_frame(std::string_view message);
// A stream envelope {"accountId":..,"body":..,"type":..} as compact JSON.
std::string envelope(std::string_view type, const nlohmann::json& account_id, const nlohmann::json& body);
// message_frame of an envelope.
std::string envelope_frame(std::string_view type, const nlohmann::json& account_id, const nlohmann::json& body);

}  // namespace qmx::fake
