// The one message the client writes on the stream: SAVE_USER_SETTINGS. The
// socket owner sends the text as one WebSocket text message, nothing added.
#pragma once

#include <string>
#include <string_view>

#include "model/text_map.hpp"

namespace qmx {

// {"body":{"settings":{"K":"V",...}},"type":"SAVE_USER_SETTINGS"}, compact,
// keys in ascending byte order.
std::string user_settings_message(const TextMap& settings);

// "[ws] Writing user settings: <text>", when the writer's debug switch is on.
void log_user_settings_write(std::string_view text);

}  // namespace qmx
