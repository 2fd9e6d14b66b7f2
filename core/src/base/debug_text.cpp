/*
 * Writes the scalar debug forms by appending to the caller's string, which lets the header's
 * templates nest them inside optionals, lists and maps. Text is repaired to valid UTF-8 before it
 * is escaped.
 */
#include "base/debug_text.hpp"

#include <charconv>

#include "base/utf8.hpp"
#include "base/number_text.hpp"

namespace qmx {

void debug_value(std::string& out, std::string_view text) {
    // Declared outside the if because text may point into it for the rest of the function.
    std::string clean;
    if (!is_valid_utf8(text)) {
        clean = sanitize_utf8(text);
        text = clean;
    }
    out.push_back('"');
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            case '\0': out.append("\\0"); break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[8] = {'\\', 'u', '{'};
                    auto [end, ec] = std::to_chars(buf + 3, buf + sizeof buf - 1, static_cast<unsigned>(c), 16);
                    *end++ = '}';
                    out.append(buf, static_cast<size_t>(end - buf));
                } else {
                    // Bytes from 0x80 up pass through, keeping multi-byte characters whole.
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
}

void append_quoted_as_is(std::string& out, std::string_view text) {
    out.push_back('"');
    out.append(text);
    out.push_back('"');
}

void debug_value(std::string& out, double v) { append_number_text(out, v); }

void debug_value(std::string& out, int64_t v) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, end);
}

void debug_value(std::string& out, int32_t v) { debug_value(out, static_cast<int64_t>(v)); }

void debug_value(std::string& out, bool v) { out.append(v ? "true" : "false"); }

}  // namespace qmx
