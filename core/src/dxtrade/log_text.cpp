#include "dxtrade/log_text.hpp"

#include "base/utf8.hpp"

namespace qmx {

std::string quoted_answer(std::string_view text) {
    std::string head(utf8_prefix(text, kQuotedAnswerChars));
    if (head.size() < text.size()) head += "...";
    return head;
}

}  // namespace qmx
