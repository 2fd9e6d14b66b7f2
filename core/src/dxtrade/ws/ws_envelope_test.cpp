#include "dxtrade/ws/ws_envelope.hpp"

#include <gtest/gtest.h>

namespace qmx {
namespace {

using nlohmann::json;

TEST(WsEnvelope, ObjectForm) {
    auto e = read_envelope(R"( {"body":{"x":[1,2]},"type":"ORDERS","accountId":123,"extra":{"type":1}} )");
    ASSERT_TRUE(e) << e.error().text;
    EXPECT_EQ(e->type, "ORDERS");
    EXPECT_EQ(e->account_id, json(123));
    EXPECT_EQ(e->body, json::parse(R"({"x":[1,2]})"));

    auto bare = read_envelope(R"({"type":"T"})");
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->account_id.is_null());
    EXPECT_TRUE(bare->body.is_null());
}

TEST(WsEnvelope, ArrayForm) {
    auto one = read_envelope(R"(["T"])");
    ASSERT_TRUE(one);
    EXPECT_EQ(one->type, "T");
    EXPECT_TRUE(one->body.is_null());
    auto three = read_envelope(R"(["T","A1",[5]])");
    ASSERT_TRUE(three);
    EXPECT_EQ(three->account_id, json("A1"));
    EXPECT_EQ(three->body, json::parse("[5]"));
}

// A repeated key inside the body keeps its last value; only the envelope's
// own fields may not repeat.
TEST(WsEnvelope, RepeatedKeys) {
    auto inner = read_envelope(R"({"type":"T","body":{"a":1,"a":2},"x":1,"x":2})");
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->body, json::parse(R"({"a":2})"));
    auto outer = read_envelope(R"({"type":"T","body":1,"body":2})");
    ASSERT_FALSE(outer);
    EXPECT_EQ(outer.error().text, "duplicate field `body` at line 1 column 27");
}

TEST(WsEnvelope, DepthLimit) {
    auto nested = [](int levels) {  // the envelope itself is the first level
        std::string body(levels - 1, '[');
        body += std::string(levels - 1, ']');
        return R"({"type":"T","body":)" + body + "}";
    };
    EXPECT_TRUE(read_envelope(nested(127)));
    auto deep = read_envelope(nested(128));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().text, "recursion limit exceeded at line 1 column 146");
    EXPECT_FALSE(read_envelope(std::string(100000, '[')));  // no stack to spare, no crash
}

TEST(WsEnvelope, Rejected) {
    const char* bad[] = {
        R"({"accountId":1})",  // no type
        R"({"type":5})",       // type not a string
        R"({"type":null})",
        R"([])",           // empty array
        R"(["T",1,2,3])",  // four elements
        R"([1])",
        R"({"type":"T"} x)",  // trailing characters
        R"({"type":"T"}12)",
        R"("just text")",
        R"({"type":"T",)",
        "",
    };
    for (const char* text : bad) EXPECT_FALSE(read_envelope(text)) << text;
}

}  // namespace
}  // namespace qmx
