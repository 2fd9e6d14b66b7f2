#include "json/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <random>
#include <limits>

#include <gtest/gtest.h>

using namespace qmx;
using nlohmann::json;

// Numbers must read back exactly and look like the page and the logs expect.
TEST(NumberText, ShortestRoundTripForms) {
    struct Case {
        double v;
        const char* text;
    } cases[] = {
        {100, "100.0"},     {12.5, "12.5"},      {0, "0.0"},          {-0.0, "-0.0"},
        {-3, "-3.0"},       {0.1, "0.1"},        {1e-5, "0.00001"},   {9.999e-6, "9.999e-6"},
        {1.5e-7, "1.5e-7"}, {1e16, "1e+16"},     {1.25e16, "1.25e+16"}, {9999999999999998.0, "9999999999999998.0"},
        {1e300, "1e+300"},  {-2.5e-300, "-2.5e-300"}, {0.30000000000000004, "0.30000000000000004"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(number_text(c.v), c.text) << c.text;
        EXPECT_EQ(std::stod(number_text(c.v)), c.v) << c.text;
    }
    EXPECT_EQ(number_text(std::numeric_limits<double>::quiet_NaN()), "NaN");
    EXPECT_EQ(number_text(-std::numeric_limits<double>::infinity()), "-inf");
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
    for (double v : {0.1, 0.2, 0.3, 0.30000000000000004, 187.25, 0.015, 999999999.9999, 999999999.99999, 1e9, 123456.0001,
                     1.0 / 3, -0.0001, 0.00015, 5e-5}) {
        EXPECT_EQ(number_text(v), general(v)) << v;
    }
}

TEST(JsonString, EscapesExactlyTheListedCharacters) {
    struct Case {
        std::string in;
        const char* out;
    } cases[] = {
        {"plain", R"("plain")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"/<>\x7f", "\"/<>\x7f\""},
        {"Zürich 東京 😀", "\"Zürich 東京 😀\""},
    };
    for (const auto& c : cases) {
        std::string s;
        append_json_string(s, c.in);
        EXPECT_EQ(s, c.out);
    }
}

// Broker text is not trusted to be UTF-8; the writer must never throw on it.
TEST(JsonString, InvalidUtf8BecomesReplacementCharacter) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"a\xff" "b", "\"a\xEF\xBF\xBD" "b\""},
        {"\xC3", "\"\xEF\xBF\xBD\""},                               // cut sequence at the end
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},              // overlong
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate
    };
    for (const auto& c : cases) {
        std::string s;
        append_json_string(s, c.in);
        EXPECT_EQ(s, c.out);
        EXPECT_TRUE(json::accept(s));
    }
}

TEST(CompactJson, SortedKeysNumbersAndNonFinite) {
    json v = json::parse(R"({"b":1,"a":[true,null,-2,1.0,"x"],"c":{},"d":[],"e":18446744073709551615})");
    EXPECT_EQ(compact_json(v), R"({"a":[true,null,-2,1.0,"x"],"b":1,"c":{},"d":[],"e":18446744073709551615})");
    EXPECT_EQ(compact_json(json(std::nan(""))), "null");
    EXPECT_EQ(compact_json(json("a\xff")), "\"a\xEF\xBF\xBD\"");
}

// A hostile nesting depth must not exhaust the stack while writing.
TEST(CompactJson, DeepNestingDoesNotRecurse) {
    json v = json::array();
    json* cur = &v;
    for (int i = 0; i < 200000; ++i) {
        cur->push_back(json::array());
        cur = &cur->back();
    }
    std::string s = compact_json(v);
    EXPECT_EQ(s.size(), 2u * 200001u);
    EXPECT_EQ(s.substr(0, 3), "[[[");
}

TEST(JsonWriter, SeparatorsAcrossNesting) {
    std::string out;
    JsonWriter w(out);
    w.begin_object();
    w.key("a").integer(-1);
    w.key("b").begin_array().boolean(true).null().begin_object().end_object().number(2).end_array();
    w.key("c").opt_number(std::nullopt);
    w.key("d").number(std::numeric_limits<double>::infinity());
    w.key("e\"").string("v");
    w.key("f").json(json::parse(R"({"z":1,"y":2})"));
    w.end_object();
    EXPECT_EQ(out, R"({"a":-1,"b":[true,null,{},2.0],"c":null,"d":null,"e\"":"v","f":{"y":2,"z":1}})");
}
