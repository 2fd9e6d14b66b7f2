// Control characters in outside text: the bytes below 0x20 and 0x7F, which
// end a C string, start a header line of their own or hide in a display.
#pragma once

#include <algorithm>
#include <string_view>

namespace qmx {

inline bool has_control_character(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return c < 0x20 || c == 0x7F;
    });
}

}  // namespace qmx
