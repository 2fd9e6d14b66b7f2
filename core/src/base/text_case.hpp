// Case-blind comparison of names such as HTTP header names, for the client
// and the fake server alike. Header-only: the fakes link none of the model.
#pragma once

#include <cctype>
#include <cstddef>
#include <string_view>

namespace qmx {

inline bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace qmx
