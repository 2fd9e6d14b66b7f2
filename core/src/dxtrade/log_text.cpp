#include "dxtrade/log_text.hpp"

#include "base/utf8.hpp"

namespace qmx {

// The answer's bytes may be in any encoding: each byte that does not start a
// UTF-8 character is one U+FFFD, so the quote is UTF-8 and bounded by
// characters either way.
std::string quoted_answer(std::string_view text) {
    std::string head;
    size_t i = 0;
    for (size_t chars = 0; i < text.size() && chars < QUOTED_ANSWER_CHARS; ++chars) {
        size_t n = utf8_sequence_length(text, i);
        head += n == 0 ? std::string_view("\xEF\xBF\xBD") : text.substr(i, n);
        i += n == 0 ? 1 : n;
    }
    if (i < text.size()) head += "...";
    return head;
}

}  // namespace qmx
