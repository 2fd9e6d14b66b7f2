// UTF-8 checks shared by the readers and writers.
#pragma once

#include <string>
#include <string_view>

namespace qmx {

bool is_valid_utf8(std::string_view s);

// A copy of s with every invalid sequence replaced by U+FFFD.
std::string sanitize_utf8(std::string_view s);

}  // namespace qmx
