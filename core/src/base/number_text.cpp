#include "base/number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace qmx {

namespace {

// Fast path for the common figures (100.0, 187.25, 0.015): when some decimal
// with at most four fraction digits reads back as v, it is the shortest
// text. Below 1e9 the spacing of doubles is finer than 1e-4, so at most one
// such decimal exists and it is the one to_chars would choose.
bool append_short_decimal(std::string& out, double v) {
    static constexpr double SCALE[] = {1, 10, 100, 1000, 10000};
    static constexpr int64_t INT_SCALE[] = {1, 10, 100, 1000, 10000};
    if (!(std::fabs(v) < 1e9)) return false;
    for (int k = 0; k <= 4; ++k) {
        double scaled = std::nearbyint(v * SCALE[k]);
        if (scaled / SCALE[k] != v) continue;
        auto n = static_cast<int64_t>(scaled);
        if (n < 0) {
            out.push_back('-');
            n = -n;
        }
        char buf[32];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n / INT_SCALE[k]);
        *end++ = '.';
        if (k == 0) {
            *end++ = '0';
        } else {
            int64_t frac = n % INT_SCALE[k];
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

std::string plain_number_text(double v) {
    if (!std::isfinite(v)) return number_text(v);
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, end);
}

std::string number_text(double v) {
    std::string s;
    append_number_text(s, v);
    return s;
}

}  // namespace qmx
