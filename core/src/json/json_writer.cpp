#include "json/json_writer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "model/utf8.hpp"

namespace qmx {

namespace {

// Fast path for the common figures (100.0, 187.25, 0.015): when some decimal
// with at most four fraction digits reads back as v, it is the shortest
// text. Below 1e9 the spacing of doubles is finer than 1e-4, so at most one
// such decimal exists and it is the one to_chars would choose.
bool append_short_decimal(std::string& out, double v) {
    static constexpr double kScale[] = {1, 10, 100, 1000, 10000};
    static constexpr int64_t kIntScale[] = {1, 10, 100, 1000, 10000};
    if (!(std::fabs(v) < 1e9)) return false;
    for (int k = 0; k <= 4; ++k) {
        double scaled = std::nearbyint(v * kScale[k]);
        if (scaled / kScale[k] != v) continue;
        auto n = static_cast<int64_t>(scaled);
        if (n < 0) {
            out.push_back('-');
            n = -n;
        }
        char buf[32];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n / kIntScale[k]);
        *end++ = '.';
        if (k == 0) {
            *end++ = '0';
        } else {
            int64_t frac = n % kIntScale[k];
            for (int i = k - 1; i >= 0; --i) {
                end[i] = static_cast<char>('0' + frac % 10);
                frac /= 10;
            }
            end += k;
        }
        out.append(buf, static_cast<size_t>(end - buf));
        return true;
    }
    return false;
}

}  // namespace

void append_number_text(std::string& out, double v) {
    char buf[64];
    if (!std::isfinite(v)) {
        // Not a JSON number; callers that write JSON check first.
        out.append(std::isnan(v) ? "NaN" : v > 0 ? "inf" : "-inf");
        return;
    }
    if (v == 0) {
        out.append(std::signbit(v) ? "-0.0" : "0.0");
        return;
    }
    if (append_short_decimal(out, v)) return;
    double mag = std::fabs(v);
    if (mag >= 1e-5 && mag < 1e16) {
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
        out.append(buf, end);
        if (std::memchr(buf, '.', static_cast<size_t>(end - buf)) == nullptr) out.append(".0");
        return;
    }
    // to_chars writes at least two exponent digits ("1.5e-07"); we write none
    // we do not need ("1.5e-7").
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const char* e = static_cast<const char*>(std::memchr(buf, 'e', static_cast<size_t>(end - buf)));
    const char* digits = e + 2;  // after the mantissa, 'e' and the sign
    out.append(buf, static_cast<size_t>(digits - buf));
    while (digits + 1 < end && *digits == '0') ++digits;
    out.append(digits, static_cast<size_t>(end - digits));
}

std::string number_text(double v) {
    std::string s;
    append_number_text(s, v);
    return s;
}

namespace {

// 0: written as is; 1: needs an escape; 2: starts a multi-byte sequence.
constexpr std::array<uint8_t, 256> kCharClass = [] {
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
    size_t run = 0;  // start of the bytes not yet copied
    size_t i = 0;
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(base[i]);
        uint8_t cls = kCharClass[c];
        if (cls == 0) {
            ++i;
            continue;
        }
        if (cls == 2) {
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
            if (std::isfinite(d)) append_number_text(out, d);
            else out.append("null");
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
        if ((v->is_object() || v->is_array()) && !v->empty()) {
            out.push_back(v->is_object() ? '{' : '[');
            stack.push_back({v->cbegin(), v->cend(), v->is_object(), false});
        } else {
            append_scalar(out, *v);
        }
        v = nullptr;
        while (!stack.empty()) {
            Frame& f = stack.back();
            if (f.it == f.end) {
                out.push_back(f.object ? '}' : ']');
                stack.pop_back();
                continue;
            }
            if (f.started) out.push_back(',');
            f.started = true;
            if (f.object) {
                append_json_string(out, f.it.key());
                out.push_back(':');
            }
            v = &*f.it;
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

JsonWriter& JsonWriter::unsigned_integer(uint64_t v) {
    separate();
    append_unsigned(out_, v);
    return done();
}

JsonWriter& JsonWriter::number(double v) {
    separate();
    if (std::isfinite(v)) append_number_text(out_, v);
    else out_.append("null");
    return done();
}

}  // namespace qmx
