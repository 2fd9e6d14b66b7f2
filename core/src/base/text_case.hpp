// Case-blind comparison of names such as HTTP header names and media types,
// for the client and the fake server alike. Header-only: the fakes link none
// of the model.
#pragma once

#include <cstddef>
#include <string_view>

namespace qmx {

// ASCII letters only: the locale the web view sets must not change what matches.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

}  // namespace qmx
