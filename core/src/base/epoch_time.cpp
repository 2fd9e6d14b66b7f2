/*
 * Formats epoch milliseconds as a UTC date and time to the second, splitting them into a day
 * number and a second of the day. An empty text means the input cannot be shown.
 */
#include "base/epoch_time.hpp"

#include <charconv>

namespace qmx {

namespace {

struct CivilDate {
    int64_t year;
    unsigned month;
    unsigned day;
};

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's
// civil_from_days, widened to 64 bits).
CivilDate civil_from_days(int64_t days) {
    // Years are counted from 1 March, so a leap day falls last. Day 0 gives era 4, yoe 369, doy
    // 306, mp 10: 1 January 1970.
    int64_t z = days + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// width is a minimum; longer numbers are kept whole.
void append_padded(std::string& out, int64_t v, int width) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    for (auto n = end - buf; n < width; ++n) out.push_back('0');
    out.append(buf, end);
}

}  // namespace

std::string format_epoch_millis(int64_t ms) {
    constexpr int64_t MAX_YEAR = 262143;
    int64_t s = ms / 1000;
    if (ms % 1000 < 0) return {};
    int64_t days = s / 86400;
    int64_t t = s % 86400;
    // Division truncates toward zero, so second -1 gives day 0 and t -1; borrowing a day makes it
    // 23:59:59 on day -1.
    if (t < 0) {
        t += 86400;
        --days;
    }
    CivilDate d = civil_from_days(days);
    if (d.year < -MAX_YEAR || d.year > MAX_YEAR) return {};
    std::string out;
    if (d.year >= 0 && d.year <= 9999) {
        append_padded(out, d.year, 4);
    } else {
        // The sign is written apart so that padding counts digits only: year -5 becomes -0005.
        out.push_back(d.year < 0 ? '-' : '+');
        append_padded(out, d.year < 0 ? -d.year : d.year, 4);
    }
    out.push_back('-');
    append_padded(out, d.month, 2);
    out.push_back('-');
    append_padded(out, d.day, 2);
    out.push_back('T');
    append_padded(out, t / 3600, 2);
    out.push_back(':');
    append_padded(out, t / 60 % 60, 2);
    out.push_back(':');
    append_padded(out, t % 60, 2);
    out.push_back('Z');
    return out;
}

}  // namespace qmx
