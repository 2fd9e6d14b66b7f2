/*
 * Checks format_epoch_millis against one table of instants: whole seconds on both sides of the
 * epoch, a leap day, years written with a sign, and inputs that give empty text.
 */
#include "base/epoch_time.hpp"

#include <cstdint>

#include <gtest/gtest.h>

using namespace qmx;

TEST(EpochMillis, Formats) {
    struct Case {
        int64_t ms;
        const char* text;
    } cases[] = {
        {1700000000123, "2023-11-14T22:13:20Z"},
        {0, "1970-01-01T00:00:00Z"},
        {-1000, "1969-12-31T23:59:59Z"},
        {-1, ""},
        {-86400000, "1969-12-31T00:00:00Z"},
        {951782400000, "2000-02-29T00:00:00Z"},
        {253402300799000, "9999-12-31T23:59:59Z"},
        {253402300800000, "+10000-01-01T00:00:00Z"},
        {-62167219200000, "0000-01-01T00:00:00Z"},
        {-62167219201000, "-0001-12-31T23:59:59Z"},
        {8210298412799000, "+262143-12-31T23:59:59Z"},
        {8210298412800000, ""},
        {INT64_MAX, ""},
        {INT64_MIN, ""},
    };
    // Streaming c.ms names the failing row, as all rows share this line.
    for (const auto& c : cases) EXPECT_EQ(format_epoch_millis(c.ms), c.text) << c.ms;
}
