#include "json/json_text.hpp"

#include <gtest/gtest.h>

namespace qmx {
namespace {

using json = nlohmann::json;

// Nesting at the limit is refused with its position, far beyond it without
// exhausting the stack; a repeated key keeps its later value.
TEST(JsonText, DepthLimit) {
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(parse_json_text(nested(kJsonDepthLimit - 1)));
    auto deep = parse_json_text(nested(kJsonDepthLimit));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().text.rfind("recursion limit exceeded at line 1 column ", 0), 0u) << deep.error().text;
    EXPECT_FALSE(parse_json_text(nested(100000)));

    auto v = parse_json_text(R"({"a":1,"a":[2]})");
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, json::parse(R"({"a":[2]})"));
}

}  // namespace
}  // namespace qmx
