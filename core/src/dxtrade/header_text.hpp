// The check every outgoing header passes: text from outside (a scraped token,
// a cookie) must never start a header of its own or cut one short.
#pragma once

#include <algorithm>
#include <string_view>

namespace qmx {

inline bool header_text_ok(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) == s.npos; }

// A byte below 0x20 or 0x7F, as browsers refuse them in a cookie. Text from
// the server that goes back to it in a header must hold none.
inline bool has_control_character(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return c < 0x20 || c == 0x7F;
    });
}

}  // namespace qmx
