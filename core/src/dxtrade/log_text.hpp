// Pieces of outside text as log lines quote them.
#pragma once

#include <string>
#include <string_view>

namespace qmx {

// An error text quotes at most this many characters of an answer.
inline constexpr size_t QUOTED_ANSWER_CHARS = 200;

// At most QUOTED_ANSWER_CHARS characters of `text`, "..." marking a cut; a
// byte that is not UTF-8 is U+FFFD.
std::string quoted_answer(std::string_view text);

}  // namespace qmx
