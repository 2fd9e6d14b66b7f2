#include "dxtrade/ws/quote_fast_path.hpp"

#include <charconv>
#include <cstdint>
#include <utility>

namespace qmx {
namespace {

// Reads the accepted subset of JSON from a text; every read either succeeds
// or gives up, and giving up hands the text to the general reader.
class Cursor {
public:
    explicit Cursor(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    void skip_space() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }
    bool at_end() const { return p_ == end_; }

    // The next non-space byte is c; it is consumed.
    bool take(char c) {
        skip_space();
        if (p_ == end_ || *p_ != c) return false;
        ++p_;
        return true;
    }

    // A string of printable ASCII without escapes, quotes included.
    std::optional<std::string_view> plain_string() {
        if (!take('"')) return std::nullopt;
        const char* start = p_;
        while (p_ < end_) {
            auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                std::string_view s(start, static_cast<size_t>(p_ - start));
                ++p_;
                return s;
            }
            if (c < 0x20 || c >= 0x7F || c == '\\') return std::nullopt;
            ++p_;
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

    // A JSON number literal; is_integer when it has no fraction or exponent.
    struct Number {
        std::string_view text;
        bool is_integer = true;
    };
    std::optional<Number> number() {
        skip_space();
        const char* start = p_;
        if (p_ < end_ && *p_ == '-') ++p_;
        if (p_ == end_ || !digit(*p_)) return std::nullopt;
        if (*p_ == '0') {
            ++p_;
        } else {
            while (p_ < end_ && digit(*p_)) ++p_;
        }
        bool is_integer = true;
        if (p_ < end_ && *p_ == '.') {
            is_integer = false;
            ++p_;
            if (!digits()) return std::nullopt;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            is_integer = false;
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (!digits()) return std::nullopt;
        }
        return Number{std::string_view(start, static_cast<size_t>(p_ - start)), is_integer};
    }

private:
    static bool digit(char c) { return c >= '0' && c <= '9'; }
    bool digits() {
        const char* start = p_;
        while (p_ < end_ && digit(*p_)) ++p_;
        return p_ > start;
    }

    const char* p_;
    const char* end_;
};

// An integer literal as the general reader holds it: a signed or unsigned
// 64-bit value; larger ones become floats there, so they are given up here.
std::optional<int64_t> integer_value(std::string_view text) {
    int64_t v = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
    return v;
}

std::optional<double> float_value(const Cursor::Number& n) {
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

// null leaves the field absent; a number is read as the field's type.
template <class T>
bool read_number_field(Cursor& in, std::optional<T>& into) {
    if (in.null_literal()) return true;
    auto n = in.number();
    if (!n) return false;
    std::optional<T> v;
    if constexpr (std::is_same_v<T, double>) {
        v = float_value(*n);
    } else {
        // The general reader refuses a float, "-0" included.
        if (!n->is_integer || n->text == "-0") return false;
        v = integer_value(n->text);
    }
    if (!v) return false;
    into = *v;
    return true;
}

// Applies fn(key) to each member of an object whose keys are plain strings
// given once each; fn reads the value. keys lists the allowed keys.
template <size_t N, class Fn>
bool read_object(Cursor& in, const std::string_view (&keys)[N], Fn&& fn) {
    if (!in.take('{')) return false;
    bool seen[N] = {};
    if (in.take('}')) return true;
    do {
        auto key = in.plain_string();
        if (!key || !in.take(':')) return false;
        size_t i = 0;
        while (i < N && keys[i] != *key) ++i;
        if (i == N || seen[i]) return false;
        seen[i] = true;
        if (!fn(i)) return false;
    } while (in.take(','));
    return in.take('}');
}

constexpr std::string_view kQuoteKeys[] = {"symbol", "bid", "ask", "markPrice", "date"};
constexpr std::string_view kEnvelopeKeys[] = {"type", "accountId", "body"};

bool read_quote(Cursor& in, std::vector<PriceQuote>& out) {
    PriceQuote q;
    bool has_symbol = false;
    bool ok = read_object(in, kQuoteKeys, [&](size_t key) {
        switch (key) {
            case 0: {
                if (in.null_literal()) return true;
                auto s = in.plain_string();
                if (!s) return false;
                q.symbol.assign(*s);
                has_symbol = true;
                return true;
            }
            case 1: return read_number_field(in, q.bid);
            case 2: return read_number_field(in, q.ask);
            case 3: return read_number_field(in, q.last);
            default: return read_number_field(in, q.timestamp);
        }
    });
    if (!ok) return false;
    if (has_symbol) out.push_back(std::move(q));  // a quote without a symbol is dropped
    return true;
}

bool read_quote_body(Cursor& in, std::vector<PriceQuote>& out) {
    if (!in.take('[')) return false;
    if (in.take(']')) return true;
    do {
        if (!read_quote(in, out)) return false;
    } while (in.take(','));
    return in.take(']');
}

// The account id is not used by a QUOTE; it only has to be valid JSON.
bool skip_account_id(Cursor& in) {
    if (in.null_literal()) return true;
    if (in.plain_string()) return true;
    auto n = in.number();
    return n && n->is_integer;
}

}  // namespace

std::optional<wsmsg::Quote> read_plain_quote_message(std::string_view text) {
    Cursor in(text);
    wsmsg::Quote out;
    bool is_quote = false;
    bool has_body = false;
    bool ok = read_object(in, kEnvelopeKeys, [&](size_t key) {
        switch (key) {
            case 0: {
                auto type = in.plain_string();
                is_quote = type && *type == "QUOTE";
                return is_quote;
            }
            case 1: return skip_account_id(in);
            default: has_body = true; return read_quote_body(in, out.quotes);
        }
    });
    if (!ok || !is_quote || !has_body) return std::nullopt;
    in.skip_space();
    if (!in.at_end()) return std::nullopt;
    return out;
}

}  // namespace qmx
