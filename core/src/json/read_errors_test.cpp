/*
 * Checks the error texts word for word, since a reader's message is assembled from a described
 * value, a fixed form and an expected kind.
 */
#include "json/read_errors.hpp"

#include <gtest/gtest.h>

namespace qmx {
namespace {

using json = nlohmann::json;

// Every reader names what it found in these words: numbers by value (floats
// as number text, never the library's dump), strings with JSON escapes.
TEST(ReadErrors, DescribeEveryKind) {
    // Numbers are mostly given through json::parse so that the library picks the storage type as
    // it does for real input: -7 is signed, 18446744073709551615 unsigned and 1.0 a float.
    struct Case {
        json value;
        const char* text;
    };
    const Case cases[] = {
        {nullptr, "null"},
        {true, "boolean `true`"},
        {false, "boolean `false`"},
        {json::parse("-7"), "integer `-7`"},
        {json::parse("18446744073709551615"), "integer `18446744073709551615`"},
        {json::parse("1.0"), "floating point `1.0`"},
        {json::parse("1.5e-7"), "floating point `1.5e-7`"},
        {json::parse("1e16"), "floating point `1e+16`"},
        {json::parse("-0.0"), "floating point `-0.0`"},
        {"a\"b\n\x01", "string \"a\\\"b\\n\\u0001\""},
        {std::string("\xff"), "string \"\xEF\xBF\xBD\""},
        {json::array(), "sequence"},
        {json::object(), "map"},
    };
    // The failure message dumps with the replace handler, because the default one throws on the
    // "\xff" case.
    for (const Case& c : cases)
        EXPECT_EQ(describe_json_value(c.value), c.text) << c.value.dump(-1, ' ', false, json::error_handler_t::replace);
}

TEST(ReadErrors, Forms) {
    EXPECT_EQ(invalid_type(json(7), expected::TEXT).text, "invalid type: integer `7`, expected a string");
    // This is one above the int64_t maximum: still an integer, so the value is wrong and not the
    // type.
    EXPECT_EQ(invalid_value(json::parse("9223372036854775808"), expected::INT64).text,
              "invalid value: integer `9223372036854775808`, expected a signed 64-bit integer");
    EXPECT_EQ(invalid_length(29, "fewer elements in array").text,
              "invalid length 29, expected fewer elements in array");
    EXPECT_EQ(missing_field("type").text, "missing field `type`");
    EXPECT_EQ(invalid_type(json(nullptr), expected::FLOAT).kind, CoreError::Kind::Json);
}

}  // namespace
}  // namespace qmx
