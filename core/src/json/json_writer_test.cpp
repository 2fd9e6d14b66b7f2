/*
 * Pins the exact bytes that the JSON string functions and JsonWriter append: escapes, replacement
 * characters, compact untyped values and comma placement. Each case compares whole output text, so
 * a change in spelling or member order fails here.
 */
#include "json/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <random>
#include <limits>

#include <gtest/gtest.h>

using namespace qmx;
using nlohmann::json;

TEST(JsonString, EscapesExactlyTheListedCharacters) {
    struct Case {
        // A std::string, because one input starts with a NUL byte and has to carry its length of
        // 3.
        std::string in;
        const char* out;
    } cases[] = {
        {"plain", R"("plain")"},           {"a\"b\\c", R"("a\"b\\c")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"}, {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"/<>\x7f", "\"/<>\x7f\""},        {"Zürich 東京 😀", "\"Zürich 東京 😀\""},
    };
    for (const auto& c : cases) {
        std::string s;
        append_json_string(s, c.in);
        EXPECT_EQ(s, c.out);
    }
}

// Broker text is not trusted to be UTF-8; the writer must never throw on it.
TEST(JsonString, InvalidUtf8BecomesReplacementCharacter) {
    // Each rejected byte gets its own replacement: the two overlong bytes give two, the three
    // surrogate bytes give three. The literals are split after \xff and \xBD because a following
    // "b" would be read as another hex digit.
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"a\xff"
         "b",
         "\"a\xEF\xBF\xBD"
         "b\""},
        {"\xC3", "\"\xEF\xBF\xBD\""},                                  // cut sequence at the end
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // overlong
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
    // The value of "e" is 2^64 - 1, which fits neither int64_t nor a double exactly, so it shows
    // that unsigned integers keep their own path.
    json v = json::parse(R"({"b":1,"a":[true,null,-2,1.0,"x"],"c":{},"d":[],"e":18446744073709551615})");
    EXPECT_EQ(compact_json(v), R"({"a":[true,null,-2,1.0,"x"],"b":1,"c":{},"d":[],"e":18446744073709551615})");
    EXPECT_EQ(compact_json(json(std::nan(""))), "null");
    EXPECT_EQ(compact_json(json("a\xff")), "\"a\xEF\xBF\xBD\"");
}

// A hostile nesting depth must not exhaust the stack while writing.
TEST(CompactJson, DeepNestingDoesNotRecurse) {
    json v = json::array();
    // Each array gets a single child, so no later push_back moves the element cur points to.
    json* cur = &v;
    for (int i = 0; i < 200000; ++i) {
        cur->push_back(json::array());
        cur = &cur->back();
    }
    std::string s = compact_json(v);
    // The outer array plus 200000 nested ones make 200001 pairs of brackets.
    EXPECT_EQ(s.size(), 2u * 200001u);
    EXPECT_EQ(s.substr(0, 3), "[[[");
}

TEST(JsonWriter, SeparatorsAcrossNesting) {
    std::string out;
    JsonWriter w(out);
    w.begin_object();
    // A key clears the pending comma and a value sets it, hence no comma after a colon.
    w.key("a").integer(-1);
    w.key("b").begin_array().boolean(true).null().begin_object().end_object().number(2).end_array();
    w.key("c").opt_number(std::nullopt);
    w.key("d").number(std::numeric_limits<double>::infinity());
    w.key("e\"").string("v");
    w.key("f").json(json::parse(R"({"z":1,"y":2})"));
    w.end_object();
    EXPECT_EQ(out, R"({"a":-1,"b":[true,null,{},2.0],"c":null,"d":null,"e\"":"v","f":{"y":2,"z":1}})");
}
