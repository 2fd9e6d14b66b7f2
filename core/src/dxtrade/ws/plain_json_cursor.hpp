// The cursor of the stream's quick readers: it reads the plain subset of
// JSON their messages come in (strings of printable ASCII without escapes,
// numbers, null) and gives up on anything else, which then goes to the
// general reader.
#pragma once

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "json/key_index.hpp"

namespace qmx::plain_json {

// Reads the accepted subset of JSON from a text; every read either succeeds
// or gives up, and giving up hands the text to the general reader.
class Cursor {
public:
    explicit Cursor(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    void skip_space() { p_ = after_space(p_); }
    bool at_end() const { return p_ == end_; }

    // The next non-space byte is c; it is consumed.
    bool take(char c) {
        skip_space();
        if (p_ == end_ || *p_ != c) return false;
        ++p_;
        return true;
    }

    // A string of printable ASCII without escapes, quotes included.
    // Giving up consumes nothing, so the caller may try another kind of value.
    std::optional<std::string_view> plain_string() {
        const char* before = p_;
        if (!take('"')) return std::nullopt;
        const char* p = p_;
        while (p < end_ && PLAIN_STRING_BYTES[static_cast<unsigned char>(*p)]) ++p;
        if (p == end_ || *p != '"') {
            p_ = before;
            return std::nullopt;
        }
        const char* start = p_;
        p_ = p + 1;
        return std::string_view(start, static_cast<size_t>(p - start));
    }

    // The next non-space byte, not consumed; 0 at the end.
    char peek() {
        skip_space();
        return p_ == end_ ? '\0' : *p_;
    }

    // true or false; none (nothing consumed) for anything else.
    std::optional<bool> bool_literal() {
        skip_space();
        if (end_ - p_ >= 4 && std::string_view(p_, 4) == "true") {
            p_ += 4;
            return true;
        }
        if (end_ - p_ >= 5 && std::string_view(p_, 5) == "false") {
            p_ += 5;
            return false;
        }
        return std::nullopt;
    }

    bool null_literal() {
        skip_space();
        if (end_ - p_ >= 4 && std::string_view(p_, 4) == "null") {
            p_ += 4;
            return true;
        }
        return false;
    }

    // A JSON number literal whose value a double holds (the general reader
    // refuses a larger one as an overflow); is_integer when it has no
    // fraction or exponent.
    struct Number {
        std::string_view text;
        bool is_integer = true;
    };
    // Giving up consumes nothing, as with plain_string.
    std::optional<Number> number() {
        const char* p = after_space(p_);
        const char* start = p;
        if (p < end_ && *p == '-') ++p;
        if (p == end_ || !digit(*p)) return std::nullopt;
        const char* whole = p;
        p = *p == '0' ? p + 1 : after_digits(p);
        const auto whole_digits = p - whole;
        bool is_integer = true;
        if (p < end_ && *p == '.') {
            is_integer = false;
            const char* fraction = p + 1;
            p = after_digits(fraction);
            if (p == fraction) return std::nullopt;
        }
        bool has_exponent = false;
        if (p < end_ && (*p == 'e' || *p == 'E')) {
            is_integer = false;
            has_exponent = true;
            ++p;
            if (p < end_ && (*p == '+' || *p == '-')) ++p;
            const char* exponent = p;
            p = after_digits(exponent);
            if (p == exponent) return std::nullopt;
        }
        std::string_view text(start, static_cast<size_t>(p - start));
        // Only an exponent or more whole digits than the largest double has
        // can leave its range; everyday prices are never read twice.
        if ((has_exponent || whole_digits > std::numeric_limits<double>::max_exponent10) && !in_double_range(text))
            return std::nullopt;
        p_ = p;
        return Number{text, is_integer};
    }

private:
    // The bytes a plain string holds: printable ASCII but the quote and the
    // backslash.
    static constexpr std::array<bool, 256> PLAIN_STRING_BYTES = [] {
        std::array<bool, 256> plain{};
        for (int c = 0x20; c < 0x7F; ++c) plain[static_cast<size_t>(c)] = c != '"' && c != '\\';
        return plain;
    }();

    // Scanning runs on a local pointer: a byte read through the member could
    // alias the cursor itself, and the member would be stored at every byte.
    const char* after_space(const char* p) const {
        while (p < end_ && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
        return p;
    }
    const char* after_digits(const char* p) const {
        while (p < end_ && digit(*p)) ++p;
        return p;
    }

    // A value too small for a double is given up as well, though the
    // general reader takes it as zero.
    static bool in_double_range(std::string_view text) {
        double v = 0;
        return std::from_chars(text.data(), text.data() + text.size(), v).ec == std::errc{};
    }

    static bool digit(char c) { return c >= '0' && c <= '9'; }

    const char* p_;
    const char* end_;
};

// An integer literal as the general reader holds it: a signed or unsigned
// 64-bit value; larger ones become floats there, so they are given up here.
inline std::optional<int64_t> integer_value(std::string_view text) {
    int64_t v = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
    return v;
}

inline std::optional<double> float_value(const Cursor::Number& n) {
    if (n.is_integer) {
        // An integer read into a float field is converted, as the general
        // reader does; "-0" is the float zero with its sign there.
        if (n.text == "-0") return -0.0;
        auto v = integer_value(n.text);
        if (!v) return std::nullopt;
        return static_cast<double>(*v);
    }
    double v = 0;
    auto [ptr, ec] = std::from_chars(n.text.data(), n.text.data() + n.text.size(), v);
    if (ec != std::errc{} || ptr != n.text.data() + n.text.size()) return std::nullopt;
    return v;
}

// Reads an object's members: read_field(index) for a key of `keys`, each at
// most once (the general reader keeps the last of a repeated key, so a repeat
// gives up); any other key goes to other_key(), which reads its value or gives
// up.
template <size_t N, class ReadField, class OtherKey>
bool read_members(Cursor& in, const KeyIndex<N>& keys, ReadField&& read_field, OtherKey&& other_key) {
    static_assert(N <= 64);
    if (!in.take('{')) return false;
    if (in.take('}')) return true;
    uint64_t seen = 0;
    do {
        auto key = in.plain_string();
        if (!key || !in.take(':')) return false;
        size_t i = keys.find(*key);
        if (i == N) {
            if (!other_key()) return false;
            continue;
        }
        if (seen & (uint64_t{1} << i)) return false;
        seen |= uint64_t{1} << i;
        if (!read_field(i)) return false;
    } while (in.take(','));
    return in.take('}');
}

}  // namespace qmx::plain_json
