// Pieces of outside text as log lines quote them.
#pragma once

#include <string>
#include <string_view>

namespace qmx {

// An error text quotes at most this many characters of an answer.
inline constexpr size_t kQuotedAnswerChars = 200;

// At most kQuotedAnswerChars characters of `text`, "..." marking a cut; a
// byte that is not UTF-8 is U+FFFD.
std::string quoted_answer(std::string_view text);

}  // namespace qmx
