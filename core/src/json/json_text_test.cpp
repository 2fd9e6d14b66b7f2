#include "json/json_text.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "base/utf8.hpp"

namespace qmx {
namespace {

using json = nlohmann::json;

// Nesting at the limit is refused with its position, far beyond it without
// exhausting the stack; a repeated key keeps its later value.
TEST(JsonText, DepthLimit) {
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(parse_json_text(nested(JSON_DEPTH_LIMIT - 1)));
    auto deep = parse_json_text(nested(JSON_DEPTH_LIMIT));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().text.rfind("recursion limit exceeded at line 1 column ", 0), 0u) << deep.error().text;
    EXPECT_FALSE(parse_json_text(nested(100000)));

    auto v = parse_json_text(R"({"a":1,"a":[2]})");
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, json::parse(R"({"a":[2]})"));
}

class NoRecords final : public RecordLayout {
public:
    int root_role() const override { return 0; }
    int member_role(int, std::string_view) const override { return 0; }
    int element_role(int, size_t) const override { return 0; }
    bool is_field(int, std::string_view) const override { return false; }
};

// "-0" is read as the model's readers read it: a float zero with its sign,
// while 0, -0.0 and other integers stay what they were.
TEST(JsonText, MinusZeroIsAFloatWithItsSign) {
    const NoRecords layout;
    for (const char* text : {"-0", " -0 ", "[-0]", R"({"a":-0})", "[0,-0,-10,-0.0,-0e0]", R"({"a":[-0],"b":-0})"}) {
        auto stream = parse_checked_json(text, layout);
        auto model = parse_json_text(text);
        ASSERT_TRUE(stream.has_value() && model.has_value()) << text;
        EXPECT_EQ(stream->dump(), model->dump()) << text;
    }
    auto v = parse_checked_json("[-0,0]", layout);
    ASSERT_TRUE(v.has_value());
    EXPECT_TRUE((*v)[0].is_number_float());
    EXPECT_TRUE(std::signbit((*v)[0].get<double>()));
    EXPECT_TRUE((*v)[1].is_number_unsigned());
}

// Envelopes and records read through the layout fail with the same words
// and the same position as plain text does, and a record's repeated field
// says where it was repeated.
TEST(JsonText, CheckedReadingFailsAsPlainReadingDoes) {
    struct OneRecord final : RecordLayout {
        int root_role() const override { return 1; }
        int member_role(int, std::string_view) const override { return 0; }
        int element_role(int, size_t) const override { return 0; }
        bool is_field(int role, std::string_view key) const override { return role == 1 && key == "a"; }
    };
    const OneRecord layout;
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"{\"a\":tru}",
         "syntax error while parsing value - invalid literal; last read: '\"a\":tru}' at line 1 column 9"},
        {"{\"a\":1}\n x",
         "syntax error while parsing value - invalid literal; last read: '1}<U+000A> x'; expected end of input at line 2 "
         "column 2"},
        {"1e400", "number overflow parsing '1e400' at line 1 column 5"},
        {nested(JSON_DEPTH_LIMIT), "recursion limit exceeded at line 1 column 128"},
    };
    for (const Case& c : cases) {
        auto checked = parse_checked_json(c.text, layout);
        auto plain = parse_json_text(c.text);
        ASSERT_FALSE(checked) << c.text;
        ASSERT_FALSE(plain) << c.text;
        EXPECT_EQ(checked.error().text, plain.error().text) << c.text;
        EXPECT_EQ(checked.error().text, c.error) << c.text;
    }
    auto repeated = parse_checked_json("{\"b\":1,\"a\":1,\"b\":2,\n\"a\":2}", layout);
    ASSERT_FALSE(repeated);
    EXPECT_EQ(repeated.error().text, "duplicate field `a` at line 2 column 3");
    EXPECT_TRUE(parse_checked_json("{\"b\":1,\"b\":2,\"c\":{\"a\":1,\"a\":2}}", layout));
}

// The parser quotes the bytes it stopped at; outside text need not be UTF-8,
// the error text always is.
TEST(JsonText, ErrorsAreUtf8) {
    const NoRecords layout;
    for (std::string text : {std::string("[\"\xff\"]"), std::string("\xc3"), std::string("{\"a\":\xe2\x82}")}) {
        auto checked = parse_checked_json(text, layout);
        auto plain = parse_json_text(text);
        ASSERT_FALSE(checked);
        ASSERT_FALSE(plain);
        EXPECT_TRUE(is_valid_utf8(checked.error().text)) << checked.error().text;
        EXPECT_TRUE(is_valid_utf8(plain.error().text)) << plain.error().text;
    }
}

}  // namespace
}  // namespace qmx
