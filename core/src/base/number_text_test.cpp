#include "base/number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

using namespace qmx;

// Numbers must read back exactly and look like the page and the logs expect.
TEST(NumberText, ShortestRoundTripForms) {
    struct Case {
        double v;
        const char* text;
    } cases[] = {
        {100, "100.0"},
        {12.5, "12.5"},
        {0, "0.0"},
        {-0.0, "-0.0"},
        {-3, "-3.0"},
        {0.1, "0.1"},
        {1e-5, "0.00001"},
        {9.999e-6, "9.999e-6"},
        {1.5e-7, "1.5e-7"},
        {1e16, "1e+16"},
        {1.25e16, "1.25e+16"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e300, "1e+300"},
        {-2.5e-300, "-2.5e-300"},
        {0.30000000000000004, "0.30000000000000004"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(number_text(c.v), c.text) << c.text;
        EXPECT_EQ(std::stod(number_text(c.v)), c.v) << c.text;
    }
    EXPECT_EQ(number_text(std::numeric_limits<double>::quiet_NaN()), "NaN");
    EXPECT_EQ(number_text(-std::numeric_limits<double>::infinity()), "-inf");
}

// The plain form adds nothing: whole numbers go without a fraction, as the
// TWS wire and the order checks' texts write them.
TEST(NumberText, PlainFormAddsNothing) {
    struct Case {
        double v;
        const char* text;
    } cases[] = {{100, "100"},
                 {1.5, "1.5"},
                 {-0.0, "-0"},
                 {1e16, "1e+16"},
                 {1.5e-7, "1.5e-07"},
                 {std::numeric_limits<double>::quiet_NaN(), "NaN"},
                 {-std::numeric_limits<double>::infinity(), "-inf"}};
    for (const auto& c : cases) EXPECT_EQ(plain_number_text(c.v), c.text) << c.text;
}

// Common figures take a short cut; it must give exactly what the general
// shortest formatting gives.
TEST(NumberText, ShortCutAgreesWithGeneralForm) {
    auto general = [](double v) {
        char buf[64];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
        std::string s(buf, end);
        if (s.find('.') == std::string::npos) s += ".0";
        return s;
    };
    std::mt19937_64 rng(42);
    std::uniform_int_distribution<int64_t> cents(-100000000000, 100000000000);
    std::uniform_int_distribution<int> digits(0, 6);
    for (int i = 0; i < 200000; ++i) {
        double scale = std::pow(10.0, digits(rng));
        double v = static_cast<double>(cents(rng)) / scale;
        if (v == 0 || std::fabs(v) < 1e-5) continue;
        ASSERT_EQ(number_text(v), general(v)) << v;
    }
    for (double v : {0.1, 0.2, 0.3, 0.30000000000000004, 187.25, 0.015, 999999999.9999, 999999999.99999, 1e9,
                     123456.0001, 1.0 / 3, -0.0001, 0.00015, 5e-5}) {
        EXPECT_EQ(number_text(v), general(v)) << v;
    }
}
