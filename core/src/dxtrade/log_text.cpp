#include "dxtrade/log_text.hpp"

namespace qmx {

std::string first_chars(std::string_view text, size_t count) {
    size_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        bool starts_char = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        if (starts_char && seen++ == count) return std::string(text.substr(0, i));
    }
    return std::string(text);
}

std::string quoted_answer(std::string_view text) {
    std::string head = first_chars(text, kQuotedAnswerChars);
    if (head.size() < text.size()) head += "...";
    return head;
}

}  // namespace qmx
