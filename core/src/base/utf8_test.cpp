/*
 * Checks utf8_prefix on one-byte characters, on two-byte ones, where 200 characters take 400
 * bytes, and on text under the limit.
 */
#include "base/utf8.hpp"

#include <string>

#include <gtest/gtest.h>

using namespace qmx;

namespace {

TEST(Utf8Prefix, CutsByCharactersNeverInsideOne) {
    EXPECT_EQ(utf8_prefix(std::string(250, 'a'), 200), std::string(200, 'a'));
    std::string wide;
    for (int i = 0; i < 250; ++i) wide += "\xC3\xA9";  // é, two bytes each
    EXPECT_EQ(utf8_prefix(wide, 200), wide.substr(0, 400));
    EXPECT_EQ(utf8_prefix("short", 200), "short");
}

}  // namespace
