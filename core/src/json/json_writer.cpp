/*
 * Appends JSON text to a string the caller owns, with no white space between tokens.
 * append_compact_json walks containers with its own stack and passes leaves and empty containers
 * to append_scalar, which shares the integer and string helpers with the rest of the file.
 * JsonWriter's integer and number bracket the same kind of output between separate() and done().
 * Numbers that are not finite become null in both paths, since JSON has no form for them.
 */
#include "json/json_writer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/number_text.hpp"
#include "base/utf8.hpp"

namespace qmx {

namespace {

// 0: written as is; 1: needs an escape; 2: starts a multi-byte sequence.
constexpr std::array<uint8_t, 256> CHAR_CLASS = [] {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = 1;
    t['"'] = 1;
    t['\\'] = 1;
    for (int c = 0x80; c < 0x100; ++c) t[c] = 2;
    return t;
}();

void append_escape(std::string& out, unsigned char c) {
    switch (c) {
        case '"': out.append("\\\""); return;
        case '\\': out.append("\\\\"); return;
        case '\b': out.append("\\b"); return;
        case '\t': out.append("\\t"); return;
        case '\n': out.append("\\n"); return;
        case '\f': out.append("\\f"); return;
        case '\r': out.append("\\r"); return;
        default: {
            static constexpr char hex[] = "0123456789abcdef";
            char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
            out.append(u, sizeof u);
        }
    }
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
    out.push_back('"');
    const char* base = s.data();
    size_t n = s.size();
    // Bytes from run up to i need no change and are copied in one append when an escape, a bad
    // byte or the end is met.
    size_t run = 0;  // start of the bytes not yet copied
    size_t i = 0;
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(base[i]);
        uint8_t cls = CHAR_CLASS[c];
        if (cls == 0) {
            ++i;
            continue;
        }
        if (cls == 2) {
            // A length of 0 means no valid sequence starts here. That one byte is replaced by
            // U+FFFD and the scan resumes at the very next byte, so valid text after it is kept.
            size_t len = utf8_sequence_length(s, i);
            if (len != 0) {
                i += len;
                continue;
            }
            out.append(base + run, i - run);
            out.append("\xEF\xBF\xBD");
        } else {
            out.append(base + run, i - run);
            append_escape(out, c);
        }
        ++i;
        run = i;
    }
    out.append(base + run, n - run);
    out.push_back('"');
}

namespace {

void append_integer(std::string& out, int64_t v) {
    // The longest int64_t text, -9223372036854775808, has 20 characters, so to_chars cannot run
    // out of room and ec needs no check.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, end);
}

void append_unsigned(std::string& out, uint64_t v) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, end);
}

void append_scalar(std::string& out, const nlohmann::json& v) {
    using T = nlohmann::json::value_t;
    switch (v.type()) {
        case T::boolean: out.append(v.get<bool>() ? "true" : "false"); return;
        case T::number_integer: append_integer(out, v.get<int64_t>()); return;
        case T::number_unsigned: append_unsigned(out, v.get<uint64_t>()); return;
        case T::number_float: {
            double d = v.get<double>();
            if (std::isfinite(d))
                append_number_text(out, d);
            else
                out.append("null");
            return;
        }
        case T::string: append_json_string(out, v.get_ref<const std::string&>()); return;
        case T::object: out.append("{}"); return;  // only empty ones come here
        case T::array: out.append("[]"); return;
        // Binary values never come from JSON text; they have no JSON form.
        case T::null:
        case T::binary:
        case T::discarded: out.append("null"); return;
    }
}

}  // namespace

// Iterative, so a deeply nested value from a broker cannot exhaust the stack.
void append_compact_json(std::string& out, const nlohmann::json& root) {
    struct Frame {
        nlohmann::json::const_iterator it, end;
        bool object;
        bool started;
    };
    std::vector<Frame> stack;
    const nlohmann::json* v = &root;
    while (v != nullptr) {
        // Empty containers skip the stack, so a frame just pushed has at least one element to
        // visit.
        if ((v->is_object() || v->is_array()) && !v->empty()) {
            out.push_back(v->is_object() ? '{' : '[');
            stack.push_back({v->cbegin(), v->cend(), v->is_object(), false});
        } else {
            append_scalar(out, *v);
        }
        v = nullptr;
        // Closes each finished container, then stops at the next element to write. For [1,[2]],
        // after 2 it closes both arrays in one go, the stack is empty, v stays null and the outer
        // loop ends.
        while (!stack.empty()) {
            Frame& f = stack.back();
            if (f.it == f.end) {
                out.push_back(f.object ? '}' : ']');
                stack.pop_back();
                continue;
            }
            // The comma goes before every element but the first, so none trails before the closing
            // bracket.
            if (f.started) out.push_back(',');
            f.started = true;
            if (f.object) {
                append_json_string(out, f.it.key());
                out.push_back(':');
            }
            v = &*f.it;
            // Step on before leaving the loop: writing *v may push a frame and move the stack's
            // storage, which would leave f dangling. v itself points into the document, so it
            // stays good.
            ++f.it;
            break;
        }
    }
}

std::string compact_json(const nlohmann::json& v) {
    std::string s;
    append_compact_json(s, v);
    return s;
}

JsonWriter& JsonWriter::integer(int64_t v) {
    separate();
    append_integer(out_, v);
    return done();
}

JsonWriter& JsonWriter::number(double v) {
    separate();
    if (std::isfinite(v))
        append_number_text(out_, v);
    else
        out_.append("null");
    return done();
}

}  // namespace qmx
