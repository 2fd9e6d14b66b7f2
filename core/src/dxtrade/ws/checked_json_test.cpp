/*
 * Holds the stream's JSON path against the model's own readers on input where two parsers easily
 * differ: minus zero and repeated keys. The first test compares the bare parsers. The others send
 * the same body both ways, through read_envelope and dispatch_message on one side and through
 * parse_json_text and a deserialize function on the other. Both sides must accept it with equal
 * values in the fields compared, or both must refuse it, which on the stream side shows as a
 * message of another kind.
 */
#include "dxtrade/ws/checked_json.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "dxtrade/ws/dispatch.hpp"
#include "dxtrade/ws/ws_envelope.hpp"
#include "model/record_readers.hpp"

namespace qmx {
namespace {

// Gives the root, every member and every element the same role, 0, and calls no key a field, so
// the parser is tested without any record's layout playing a part.
class NoRecords final : public RecordLayout {
public:
    int root_role() const override { return 0; }
    int member_role(int, std::string_view) const override { return 0; }
    int element_role(int, size_t) const override { return 0; }
    bool is_field(int, std::string_view) const override { return false; }
};

// "-0" is read as the model's readers read it: a float zero with its sign,
// while 0, -0.0 and other integers stay what they were.
TEST(CheckedJson, MinusZeroIsAFloatWithItsSign) {
    const NoRecords layout;
    for (const char* text : {"-0", " -0 ", "[-0]", R"({"a":-0})", "[0,-0,-10,-0.0,-0e0]", R"({"a":[-0],"b":-0})"}) {
        auto stream = parse_checked_json(text, layout);
        auto model = parse_json_text(text);
        ASSERT_TRUE(stream.has_value() && model.has_value()) << text;
        // Compared as text because 0 and -0.0 are equal as numbers: dump() writes "0" for the
        // integer and "-0.0" for the float, so a lost sign or a changed number type shows up.
        EXPECT_EQ(stream->dump(), model->dump()) << text;
    }
    // The loop proves only that the two parsers agree; this pins down what they agree on, with a
    // plain 0 beside -0 to show that it stays an unsigned integer.
    auto v = parse_checked_json("[-0,0]", layout);
    ASSERT_TRUE(v.has_value());
    EXPECT_TRUE((*v)[0].is_number_float());
    EXPECT_TRUE(std::signbit((*v)[0].get<double>()));
    EXPECT_TRUE((*v)[1].is_number_unsigned());
}

// Orders from the stream agree with the model's reader on "-0": an order id
// becomes "-0.0", never "0", and a version of -0 is refused as a float.
TEST(CheckedJson, StreamOrdersAgreeWithTheModelOnMinusZero) {
    // Minus zero as ids, quantity and price, then as a version, then as a time; the last body has
    // plain zeros for contrast. Each body holds one order, so comparing element 0 below covers it.
    const char* bodies[] = {
        R"([{"orderId":-0,"orderChainId":-0,"quantity":-0,"limitPrice":-0}])",
        R"([{"orderId":"o-1","version":-0}])",
        R"([{"orderId":"o-1","createdTime":-0}])",
        R"([{"orderId":0,"version":0}])",
    };
    for (const char* body : bodies) {
        auto env = read_envelope(std::string(R"({"type":"ORDERS","accountId":"A","body":)") + body + "}");
        ASSERT_TRUE(env.has_value()) << body;
        WsMessage m = dispatch_message(std::move(*env));
        auto text = parse_json_text(body);
        ASSERT_TRUE(text.has_value()) << body;
        auto model = deserialize_orders(*text);
        if (!model) {
            // Where the model's reader refuses the body, the stream must not deliver orders
            // either: the message has to arrive as Unhandled.
            EXPECT_TRUE(std::holds_alternative<wsmsg::Unhandled>(m)) << body;
            continue;
        }
        auto* orders = std::get_if<wsmsg::Orders>(&m);
        ASSERT_NE(orders, nullptr) << body;
        ASSERT_EQ(orders->orders.size(), model->size()) << body;
        const Order& got = orders->orders[0];
        const Order& want = (*model)[0];
        EXPECT_EQ(got.order_id, want.order_id) << body;
        EXPECT_EQ(got.order_chain_id, want.order_chain_id) << body;
        EXPECT_EQ(got.version, want.version) << body;
        EXPECT_EQ(got.quantity.has_value(), want.quantity.has_value()) << body;
        // The sign bit is compared because == would call 0.0 and -0.0 equal.
        if (got.quantity && want.quantity) EXPECT_EQ(std::signbit(*got.quantity), std::signbit(*want.quantity)) << body;
    }
    // The loop also passes when both sides refuse a body, so the first body is run again to prove
    // that it is accepted and that its id reads "-0.0".
    auto env = read_envelope(std::string(R"({"type":"ORDERS","accountId":"A","body":)") + bodies[0] + "}");
    ASSERT_TRUE(env.has_value());
    WsMessage m = dispatch_message(std::move(*env));
    ASSERT_TRUE(std::holds_alternative<wsmsg::Orders>(m));
    EXPECT_EQ(std::get<wsmsg::Orders>(m).orders[0].order_id, "-0.0");
}


// A key repeated inside additionalFields, before or after other members, at
// the record's level or deeper: the stream takes the same instruments as the
// model's reader, or refuses the same ones.
TEST(CheckedJson, StreamInstrumentsAgreeWithTheModelOnRepeatedKeys) {
    // The cases vary whether the repeated values are text, number or object, which of them comes
    // last, and whether additionalFields itself is repeated, once with null. The last one is an
    // instrument written as an array instead of an object. No expected value is listed: the
    // model's reader decides each case.
    const char* instruments[] = {
        R"({"symbol":"A","additionalFields":{"k":"1","k":"2"}})",
        R"({"additionalFields":{"k":"1","k":"2"},"symbol":"A"})",
        R"({"symbol":"A","additionalFields":{"k":1,"k":"2"}})",
        R"({"symbol":"A","additionalFields":{"k":"2","k":1}})",
        R"({"symbol":"A","additionalFields":{"k":"1","x":"0","k":"2"}})",
        R"({"symbol":"A","additionalFields":{"x":"0","k":"1","y":"0","k":"2","z":"0"}})",
        R"({"symbol":"A","additionalFields":{"k":{"k":"1","k":"2"}}})",
        R"({"symbol":"A","additionalFields":{"k":{"n":1},"k":"2"}})",
        R"({"symbol":"A","additionalFields":{"k":"2","k":{"n":1}}})",
        R"({"symbol":"A","additionalFields":{"k":"1"},"additionalFields":{"k":"2"}})",
        R"({"additionalFields":{"k":"1"},"symbol":"A","additionalFields":{"k":2}})",
        R"({"additionalFields":{"k":2},"symbol":"A","additionalFields":{"k":"1"}})",
        R"({"symbol":"A","additionalFields":{"k":"1"},"additionalFields":null})",
        R"({"symbol":"A","additionalFields":null,"additionalFields":{"k":"1"}})",
        R"({"symbol":"A","symbol":"B","additionalFields":{"k":"1","k":"2"}})",
        R"(["7","A","d","c","t",1,0.01,{"k":"1","k":"2"}])",
    };
    for (const char* one : instruments) {
        // The same one-element array goes to both sides, inside an envelope for the stream and
        // bare for the model.
        std::string body = std::string("[") + one + "]";
        auto env = read_envelope(R"({"type":"INSTRUMENTS","accountId":"A","body":)" + body + "}");
        ASSERT_TRUE(env.has_value()) << one;
        WsMessage m = dispatch_message(std::move(*env));
        auto text = parse_json_text(body);
        ASSERT_TRUE(text.has_value()) << one;
        auto model = deserialize_instruments(*text);
        auto* stream = std::get_if<wsmsg::Instruments>(&m);
        // Checks agreement on refusal first. Past the next line both sides hold a value, so the
        // model's result can be dereferenced.
        ASSERT_EQ(stream != nullptr, model.has_value()) << one;
        if (!stream) continue;
        ASSERT_EQ(stream->instruments.size(), 1u) << one;
        EXPECT_EQ(stream->instruments[0].additional_fields, (*model)[0].additional_fields) << one;
        EXPECT_EQ(stream->instruments[0].symbol, (*model)[0].symbol) << one;
    }
}

}  // namespace
}  // namespace qmx
