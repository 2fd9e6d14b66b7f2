// dispatch_message: one stream envelope in, one typed stream message out.
// It never fails; what it cannot use comes back as wsmsg::Unhandled with the
// type and the body exactly as received.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/core_error.hpp"
#include "dxtrade/ws/ws_envelope.hpp"
#include "dxtrade/ws/ws_message.hpp"

namespace qmx {

WsMessage dispatch_message(WsEnvelope envelope);

// Shared by the arms: prints (debug only) line_start followed by the
// reader's error and gives no message, so the envelope ends Unhandled.
std::optional<WsMessage> arm_failed(std::string_view line_start, const CoreError& error);

// Fills in what the server leaves out of a stream order, from what it sent.
void complete_stream_order(Order& o, const std::string& account_id);

// Prints (debug only) "[ws] <type> raw body: <compact JSON>".
void log_raw_body(std::string_view type, const nlohmann::json& body);

}  // namespace qmx
