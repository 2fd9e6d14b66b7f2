// UTF-8 checks shared by the readers and writers.
#pragma once

#include <string>
#include <string_view>

namespace qmx {

bool is_valid_utf8(std::string_view s);

// Length of the valid UTF-8 sequence starting at s[i] (i < s.size()), or 0
// when the bytes there are not one.
size_t utf8_sequence_length(std::string_view s, size_t i);

// A copy of s with every invalid sequence replaced by U+FFFD.
std::string sanitize_utf8(std::string_view s);

}  // namespace qmx
