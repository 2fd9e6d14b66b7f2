/*
 * Parses each JSON text in a table and compares what json_value_to_string makes of it with the
 * expected text.
 */
#include "json/json_value_text.hpp"

#include <gtest/gtest.h>

namespace qmx {
namespace {

TEST(JsonValueToString, EveryKind) {
    struct Case {
        const char* json;
        const char* text;
    };
    // 1e3 gives 1000.0 because an exponent makes the parsed number a float; 18446744073709551615
    // is the largest uint64_t.
    const Case cases[] = {
        {"null", ""},
        {R"("A \"1\" é")", "A \"1\" é"},
        {"12345", "12345"},
        {"-7", "-7"},
        {"18446744073709551615", "18446744073709551615"},
        {"2.5", "2.5"},
        {"1.0", "1.0"},
        {"1e3", "1000.0"},
        {"true", "true"},
        {"false", "false"},
        {"[1,2]", "[1,2]"},
        {R"({"b":1,"a":[2.0,"x"]})", R"({"a":[2.0,"x"],"b":1})"},
    };
    for (const auto& c : cases) EXPECT_EQ(json_value_to_string(nlohmann::json::parse(c.json)), c.text) << c.json;
}

}  // namespace
}  // namespace qmx
