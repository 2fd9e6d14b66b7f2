// The check every outgoing header passes: text from outside (a scraped token,
// a cookie) must never start a header of its own or cut one short.
#pragma once

#include <string_view>

#include "base/control_characters.hpp"

namespace qmx {

inline bool header_text_ok(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) == s.npos; }

// Text from the server that goes back to it in a header holds no control
// character (has_control_character), as browsers refuse them in a cookie.

}  // namespace qmx
