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

// Number of characters (code points) in UTF-8 text: the bytes that are not
// continuation bytes.
size_t utf8_char_count(std::string_view s);

// The first max_chars characters of s (all of s when it is shorter), never
// splitting one: a log line quotes outside text this way.
std::string_view utf8_prefix(std::string_view s, size_t max_chars);

}  // namespace qmx
