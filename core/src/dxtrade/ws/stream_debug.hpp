// The stream code's own copy of the debug switch, and the character-wise
// text helpers its log lines need.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qmx {

// Read once, on the first check, and kept for the life of the process.
bool stream_debug_enabled();

// Tests only: forces the switch on or off; nullopt goes back to the variable.
void override_stream_debug(std::optional<bool> on);

// Number of characters (code points) in UTF-8 text (stream text is valid UTF-8).
size_t utf8_char_count(std::string_view s);

// The first max_chars characters of s (all of s when it is shorter).
std::string_view utf8_prefix(std::string_view s, size_t max_chars);

}  // namespace qmx
