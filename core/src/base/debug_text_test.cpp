/*
 * Checks the debug forms by exact text: scalars and nested containers through debug_text,
 * optionals with a caller-supplied inner form, and records built with DebugStruct.
 */
#include "base/debug_text.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

using namespace qmx;

// Log lines quote outside text: escapes keep one value on one line, and bad
// bytes cannot reach the terminal.
TEST(DebugText, ValueForms) {
    // Strings holding a NUL need an explicit length, or they would end at it. The integer
    // -9007199254740993 lies just beyond 2^53 in magnitude, so a detour through double would
    // change its last digit. Maps have at most one entry because unordered_map fixes no order.
    struct Case {
        std::string got;
        const char* want;
    } cases[] = {
        {debug_text(std::string("plain")), R"("plain")"},
        {debug_text(std::string("a\"b\\c")), R"("a\"b\\c")"},
        {debug_text(std::string("\n\r\t")), R"("\n\r\t")"},
        {debug_text(std::string("\x01\x7f", 2)), R"("\u{1}\u{7f}")"},
        {debug_text(std::string("nul\0end", 7)), R"("nul\0end")"},
        {debug_text(std::string("bad\xff")), "\"bad\xEF\xBF\xBD\""},
        {debug_text(std::string("caf\xC3\xA9")), "\"caf\xC3\xA9\""},
        {debug_text(100.0), "100.0"},
        {debug_text(-1.5e-7), "-1.5e-7"},
        {debug_text(std::numeric_limits<double>::quiet_NaN()), "NaN"},
        {debug_text(int64_t{-9007199254740993}), "-9007199254740993"},
        {debug_text(int32_t{7}), "7"},
        {debug_text(true), "true"},
        {debug_text(std::optional<bool>(false)), "Some(false)"},
        {debug_text(std::optional<double>()), "None"},
        {debug_text(std::optional<std::string>("x")), R"(Some("x"))"},
        {debug_text(std::optional<std::optional<int64_t>>(std::optional<int64_t>())), "Some(None)"},
        {debug_text(std::vector<std::string>{}), "[]"},
        {debug_text(std::vector<std::optional<double>>{1.0, std::nullopt}), "[Some(1.0), None]"},
        {debug_text(std::unordered_map<std::string, std::string>{}), "{}"},
        {debug_text(std::unordered_map<std::string, std::vector<int64_t>>{{"k", {1, 2}}}), R"({"k": [1, 2]})"},
        {debug_text(std::optional<std::unordered_map<std::string, bool>>({{"q\"", true}})), R"(Some({"q\"": true}))"},
    };
    // got is a std::string, so this compares characters, not pointers.
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Lines whose values are not in debug form still tag optionals the same way.
TEST(DebugText, OptionalWithOwnInnerForm) {
    // The inner quote of a"b must come out without a backslash, unlike in the debug form.
    auto as_is = [](std::string& out, const std::string& s) { append_quoted_as_is(out, s); };
    EXPECT_EQ(debug_optional(std::optional<std::string>("a\"b"), as_is), "Some(\"a\"b\")");
    EXPECT_EQ(debug_optional(std::optional<std::string>(), as_is), "None");
    // Starts with text already in place to show that the form is appended and nothing is
    // overwritten.
    std::string out = "x=";
    debug_optional(out, std::optional<int>(3), [](std::string& o, int v) { o.append(v == 3 ? "three" : "?"); });
    EXPECT_EQ(out, "x=Some(three)");
}

// The chained calls put a comma only between fields, and finish() supplies the closing brace.
TEST(DebugText, StructFields) {
    std::string out;
    DebugStruct(out, "Pair").field("a", std::optional<int64_t>(1)).field("b", std::string("t")).finish();
    EXPECT_EQ(out, R"(Pair { a: Some(1), b: "t" })");
}
