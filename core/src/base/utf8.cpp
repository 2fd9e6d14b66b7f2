/*
 * Decodes UTF-8 by hand: one function judges the sequence at an offset, and the validity check and
 * the sanitizer step through the text by the length it returns, with 0 meaning invalid. Counting
 * and cutting look only for continuation bytes, so they don't validate what they pass over.
 */
#include "base/utf8.hpp"

#include <cstdint>

namespace qmx {

// Length of the valid sequence starting at s[i], or 0 when it is invalid
// (overlong forms, surrogates and code points past U+10FFFF included).
static size_t valid_sequence_length(std::string_view s, size_t i) {
    auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    uint8_t c = b(i);
    if (c < 0x80) return 1;
    size_t len;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else
        return 0;
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // The lead byte alone does not rule out overlong forms: E0 80 80 decodes to 0, below 0x800,
    // and is refused here.
    if (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return 0;
    if (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return 0;
    return len;
}

size_t utf8_sequence_length(std::string_view s, size_t i) { return valid_sequence_length(s, i); }

bool is_valid_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        size_t n = valid_sequence_length(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string sanitize_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        size_t n = valid_sequence_length(s, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // Skipping just one byte keeps valid text after a broken lead: E2 41 becomes U+FFFD
            // and "A".
            ++i;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

static bool is_continuation(char c) { return (static_cast<uint8_t>(c) & 0xC0) == 0x80; }

size_t utf8_char_count(std::string_view s) {
    size_t n = 0;
    for (char c : s)
        if (!is_continuation(c)) ++n;
    return n;
}

std::string_view utf8_prefix(std::string_view s, size_t max_chars) {
    size_t chars = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (is_continuation(s[i])) continue;
        // Cutting at the next character's lead byte keeps the previous one's continuation bytes:
        // "éa" with a limit of 1 returns two bytes.
        if (chars == max_chars) return s.substr(0, i);
        ++chars;
    }
    return s;
}

}  // namespace qmx
