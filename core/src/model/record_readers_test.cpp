/*
 * Pins down what the record readers accept, what they turn into an absent field and the exact
 * error text of what they refuse. Most tests are tables of inputs run through one reader, either
 * over a parsed value or over raw text, where errors also carry a line and column. The same JSON
 * can be judged differently on the two paths: a repeated record key is refused in text, but a
 * parsed value no longer shows it. Changing a row in the field tables or the wording of an error
 * shows up here.
 */
#include "model/record_readers.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "base/utf8.hpp"
#include "json/json_text.hpp"

using namespace qmx;
using nlohmann::json;

namespace {

// Returns a copy, so the text outlives the temporary Result that several checks below call it on.
std::string error_of(const CoreError& e) { return e.text; }

}  // namespace

// One row per reader rule: an order object, and either what the order holds
// or the error text that fails it.
TEST(OrderReader, FieldRules) {
    // A row sets either holds or error. With error null the order must be read and holds is
    // called; otherwise holds is empty and must not be called, since an empty std::function
    // throws.
    struct Case {
        const char* input;
        std::function<bool(const Order&)> holds;
        const char* error;
    } cases[] = {
        // lenient text: numbers become their number text, other kinds compact JSON
        {R"({"orderId":12345})", [](const Order& o) { return o.order_id == "12345"; }, nullptr},
        {R"({"orderId":-7})", [](const Order& o) { return o.order_id == "-7"; }, nullptr},
        {R"({"orderId":12345.0})", [](const Order& o) { return o.order_id == "12345.0"; }, nullptr},
        {R"({"orderId":1e20})", [](const Order& o) { return o.order_id == "1e+20"; }, nullptr},
        {R"({"orderId":true})", [](const Order& o) { return o.order_id == "true"; }, nullptr},
        {R"({"orderChainId":{"b":1,"a":2}})", [](const Order& o) { return o.order_chain_id == R"({"a":2,"b":1})"; },
         nullptr},
        {R"({"orderId":""})", [](const Order& o) { return o.order_id == ""; }, nullptr},
        {R"({"orderId":null})", [](const Order& o) { return !o.order_id; }, nullptr},
        // lenient float: only numbers count
        {R"({"quantity":"100"})", [](const Order& o) { return !o.quantity; }, nullptr},
        {R"({"quantity":"NaN","limitPrice":[1]})", [](const Order& o) { return !o.quantity && !o.limit_price; },
         nullptr},
        {R"({"quantity":100})", [](const Order& o) { return o.quantity == 100.0; }, nullptr},
        // strict text
        {R"({"orderCode":7})", nullptr, "invalid type: integer `7`, expected a string"},
        {R"({"status":false})", nullptr, "invalid type: boolean `false`, expected a string"},
        // integer 64
        {R"({"version":-9223372036854775808})", [](const Order& o) { return o.version == INT64_MIN; }, nullptr},
        {R"({"version":1.0})", nullptr, "invalid type: floating point `1.0`, expected a signed 64-bit integer"},
        {R"({"version":18446744073709551615})", nullptr,
         "invalid value: integer `18446744073709551615`, expected a signed 64-bit integer"},
        {R"({"createdTime":"1"})", nullptr, "invalid type: string \"1\", expected a signed 64-bit integer"},
        // bool
        {R"({"finalStatus":1})", nullptr, "invalid type: integer `1`, expected a boolean"},
        // legs
        {R"({"legs":null})", [](const Order& o) { return !o.legs; }, nullptr},
        {R"({"legs":[]})", [](const Order& o) { return o.legs && o.legs->empty(); }, nullptr},
        {R"({"legs":{}})", nullptr, "invalid type: map, expected a sequence"},
        {R"({"legs":[null]})", nullptr, "invalid type: null, expected struct OrderLeg"},
        {R"({"legs":[{"price":"x","positionEffect":"CLOSING"}]})",
         [](const Order& o) { return o.legs->at(0).position_effect == "CLOSING" && !o.legs->at(0).price; }, nullptr},
        {R"({"legs":[{"instrument":1}]})", nullptr, "invalid type: integer `1`, expected a string"},
        // the two time-in-force keys are two fields
        {R"({"tif":"DAY","timeInForce":"GTC"})",
         [](const Order& o) { return o.tif == "DAY" && o.time_in_force == "GTC"; }, nullptr},
        // untyped value kept as received; unknown keys of any kind skipped
        {R"({"instruments":[{"x":1}],"unknown":{"deep":[1,"x"]},"Type":5})",
         [](const Order& o) { return o.instruments == json::parse(R"([{"x":1}])") && !o.order_type; }, nullptr},
        // array form
        {R"(["A1", 99])", [](const Order& o) { return o.account == "A1" && o.order_id == "99" && !o.order_code; },
         nullptr},
        {R"([1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29])", nullptr,
         "invalid length 29, expected fewer elements in array"},
        // not a record
        {R"("x")", nullptr, "invalid type: string \"x\", expected struct Order"},
    };
    for (const auto& c : cases) {
        // The input is parsed before the reader sees it, so each row must be valid JSON, even the
        // ones meant to fail.
        auto r = deserialize_order(json::parse(c.input));
        if (c.error) {
            ASSERT_FALSE(r) << c.input;
            // Compares the whole CoreError and not just its text.
            EXPECT_EQ(r.error(), CoreError::json(c.error)) << c.input;
        } else {
            // The message after << is built only when the check fails, so error() is not touched
            // on a successful Result.
            ASSERT_TRUE(r) << c.input << ": " << r.error().text;
            EXPECT_TRUE(c.holds(*r)) << c.input;
        }
    }
}

TEST(OrderReader, AllAbsentOrderAndListFailsWhole) {
    auto empty = deserialize_order(json::object());
    ASSERT_TRUE(empty);
    // An empty object is a valid order, equal to a default one.
    EXPECT_EQ(*empty, Order{});

    // The first element is good and the second is not, yet the good one is not returned.
    auto list = deserialize_orders(json::parse(R"([{"orderId":1},{"orderCode":7}])"));
    ASSERT_FALSE(list);
    EXPECT_EQ(error_of(list.error()), "invalid type: integer `7`, expected a string");
    // null means absent for a field but not for a list element, which must be a record.
    EXPECT_EQ(error_of(deserialize_orders(json::parse(R"([{},null])")).error()),
              "invalid type: null, expected struct Order");
    // An empty object is not taken for an empty list.
    EXPECT_EQ(error_of(deserialize_orders(json::object()).error()), "invalid type: map, expected a sequence");
    auto two = deserialize_orders(json::parse(R"([{"orderId":"1"},{"orderId":"2"}])"));
    ASSERT_TRUE(two);
    ASSERT_EQ(two->size(), 2u);
    // The second element is looked at to show that the list keeps its input order.
    EXPECT_EQ((*two)[1].order_id, "2");
}

TEST(PositionReader, StrictFiguresAndLenientInstrumentId) {
    // instrumentId is a number and quantity a whole number, to show that the first becomes text
    // and the second a double.
    auto p = deserialize_position(json::parse(
        R"({"uid":"u","positionKey":{"instrumentId":42,"positionCode":"PC"},"quantity":-5,"time":3,
            "takeProfit":{"price":1},"stopLoss":null})"));
    ASSERT_TRUE(p) << p.error().text;
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(p->position_key, (PositionKey{"42", "PC"}));
    EXPECT_EQ(p->quantity, -5.0);
    EXPECT_EQ(p->take_profit, json::parse(R"({"price":1})"));
    // A null in a raw JSON field leaves it absent instead of storing a JSON null.
    EXPECT_FALSE(p->stop_loss);

    // The first two rows fail inside the nested key. The error text is that of the inner value
    // alone, with no path to the field that held it.
    struct Case {
        const char* input;
        const char* error;
    } failing[] = {
        {R"({"positionKey":{"positionCode":5}})", "invalid type: integer `5`, expected a string"},
        {R"({"positionKey":"k"})", "invalid type: string \"k\", expected struct PositionKey"},
        {R"({"quantity":"100"})", "invalid type: string \"100\", expected a 64-bit float"},
        {R"({"marginRate":true})", "invalid type: boolean `true`, expected a 64-bit float"},
    };
    for (const auto& c : failing) {
        auto r = deserialize_position(json::parse(c.input));
        // This has to stop the test, because error() may only be read on a failed Result.
        ASSERT_FALSE(r) << c.input;
        EXPECT_EQ(error_of(r.error()), c.error);
    }
    // null is a valid answer here, so the Result succeeds and holds an empty optional.
    EXPECT_EQ(deserialize_position_key(json(nullptr)).value(), std::nullopt);
}

TEST(InstrumentReader, IntegerRangesAndTextMap) {
    // The first three rows sit on the edges of a signed 32-bit integer: 2147483647 and -2147483648
    // are accepted, and one step further on either side fails. These fail as an invalid value,
    // while 2.0 fails as an invalid type, so range and kind are told apart.
    struct Case {
        const char* input;
        const char* error;
    } cases[] = {
        {R"({"precision":2147483647,"currencyPrecision":-2147483648})", nullptr},
        {R"({"precision":2147483648})", "invalid value: integer `2147483648`, expected a signed 32-bit integer"},
        {R"({"quantityPrecision":-2147483649})",
         "invalid value: integer `-2147483649`, expected a signed 32-bit integer"},
        {R"({"precision":2.0})", "invalid type: floating point `2.0`, expected a signed 32-bit integer"},
        {R"({"additionalFields":{"EASY_TO_BORROW":"true"}})", nullptr},
        {R"({"additionalFields":{"n":1}})", "invalid type: integer `1`, expected a string"},
        {R"({"additionalFields":[]})", "invalid type: sequence, expected a map"},
        {R"({"open":"yes"})", "invalid type: string \"yes\", expected a boolean"},
        {R"({"lotSize":"1"})", "invalid type: string \"1\", expected a 64-bit float"},
    };
    for (const auto& c : cases) {
        auto r = deserialize_instrument(json::parse(c.input));
        if (c.error) {
            ASSERT_FALSE(r) << c.input;
            EXPECT_EQ(error_of(r.error()), c.error);
        } else {
            // A failure here lets the loop go on, since nothing after it uses the record.
            EXPECT_TRUE(r) << c.input << ": " << r.error().text;
        }
    }
    auto i = deserialize_instrument(
        json::parse(R"({"id":7,"symbol":"AAPL","additionalFields":{"EASY_TO_BORROW":"1"}})"));
    ASSERT_TRUE(i);
    // The numeric id 7 is read as text.
    EXPECT_EQ(i->id, "7");
    EXPECT_EQ(i->additional_fields, (TextMap{{"EASY_TO_BORROW", "1"}}));
}

TEST(MetricsReader, NullAbsentAndStrictFigures) {
    EXPECT_EQ(deserialize_account_metrics(json(nullptr)).value(), std::nullopt);
    auto m = deserialize_account_metrics(json::parse(R"({"equity":1000,"dayClosedPl":-2.5,"other":"x"})"));
    ASSERT_TRUE(m);
    // Needed besides the check above: the Result can succeed and still hold no metrics.
    ASSERT_TRUE(m->has_value());
    // 1000 is an integer in the input and still fills the double. The unknown key "other" holds
    // text and does no harm, because its value is not checked against a rule.
    EXPECT_EQ((*m)->equity, 1000.0);
    EXPECT_EQ((*m)->day_closed_pl, -2.5);
    // openPl was not in the input, so it is absent and not 0.
    EXPECT_FALSE((*m)->open_pl);
    EXPECT_EQ(error_of(deserialize_account_metrics(json::parse(R"({"equity":"1"})")).error()),
              "invalid type: string \"1\", expected a 64-bit float");
}

TEST(LenientReaders, AnyValue) {
    // Keys come out sorted because nlohmann's default object type is an ordered map, so b before a
    // in the input turns into a before b. The null inside stays, as only a null at the top gives
    // absent.
    EXPECT_EQ(opt_string_from_any(json::parse(R"([1,{"b":null,"a":1.5}])")), R"([1,{"a":1.5,"b":null}])");
    // The largest unsigned 64-bit integer has no exact double. Both sides round to 2^64, so they
    // compare equal.
    EXPECT_EQ(opt_float_from_any(json::parse("18446744073709551615")), 18446744073709551615.0);
    // A string that looks like a number is not converted.
    EXPECT_EQ(opt_float_from_any(json("1.5")), std::nullopt);
    EXPECT_EQ(opt_float_from_any(json(nullptr)), std::nullopt);

    EXPECT_EQ(opt_string_from_any_text("null").value(), std::nullopt);
    // Space around the value is accepted and dropped.
    EXPECT_EQ(opt_string_from_any_text(" 12345 ").value(), "12345");
    // The object is not a record, so a repeated key is allowed and the later value, 3, is kept.
    EXPECT_EQ(opt_string_from_any_text(R"({"b":1,"a":2,"a":3})").value(), R"({"a":3,"b":1})");
    // An integer zero has no sign, so -0 is kept as a floating point number and written as -0.0.
    EXPECT_EQ(opt_string_from_any_text("-0").value(), "-0.0");
    // Only the exact -0 changes form; 0 and -10 stay integers, also inside an array.
    EXPECT_EQ(opt_string_from_any_text("[-0,0,-10]").value(), "[-0.0,0,-10]");

    // Syntax errors keep the reason, say where, and stay valid UTF-8 even
    // when they quote the offending bytes.
    auto bad = opt_string_from_any_text("{\"a\":\"\xff\"}");
    // The input holds the byte 0xff inside a string, which can't occur in UTF-8.
    ASSERT_FALSE(bad);
    // rfind from position 0 can match only at the start, so this checks how the text begins.
    EXPECT_EQ(bad.error().text.rfind("syntax error while parsing value", 0), 0u) << bad.error().text;
    // Counting from 1, the brace, "a", the colon and the opening quote fill columns 1 to 6, which
    // puts the bad byte at 7.
    EXPECT_TRUE(bad.error().text.ends_with(" at line 1 column 7")) << bad.error().text;
    EXPECT_TRUE(is_valid_utf8(bad.error().text));
    // 1e400 is well-formed but beyond the range of a double. It is reported as an error and does
    // not become infinity; column 5 is its last character.
    EXPECT_EQ(opt_string_from_any_text("1e400").error().text, "number overflow parsing '1e400' at line 1 column 5");
    EXPECT_FALSE(opt_string_from_any_text("{"));
}

// The instrument-information answer is read straight from text.
TEST(InstrumentTextReader, DuplicatesPositionsAndDepth) {
    // junk is unknown to the record and k sits inside the text map, so neither repeat counts as a
    // repeated record key. In the map the last value wins.
    auto ok = deserialize_instrument_text(
        R"({"symbol":"AAPL","junk":1,"junk":2,"additionalFields":{"k":"1","k":"2"},"precision":2})");
    ASSERT_TRUE(ok) << ok.error().text;
    EXPECT_EQ(ok->symbol, "AAPL");
    EXPECT_EQ(ok->additional_fields, (TextMap{{"k", "2"}}));

    struct Case {
        std::string input;
        std::string error;
    } cases[] = {
        {R"({"symbol":"A","symbol":"B"})", "duplicate field `symbol` at line 1 column 22"},
        {"{\n  \"precision\": 2.5\n}",
         "invalid type: floating point `2.5`, expected a signed 32-bit integer at line 2 column 18"},
        {R"([1,2])", "invalid type: integer `2`, expected a string at line 1 column 4"},
        {R"("AAPL")", "invalid type: string \"AAPL\", expected struct Instrument at line 1 column 6"},
    };
    for (const auto& c : cases) {
        auto r = deserialize_instrument_text(c.input);
        ASSERT_FALSE(r) << c.input;
        // The whole text is compared, so the position is checked along with the reason.
        EXPECT_EQ(error_of(r.error()), c.error);
    }
    auto syntax = deserialize_instrument_text(R"({"symbol":})");
    ASSERT_FALSE(syntax);
    // Only the presence of a position is checked, not the column or the parser's wording.
    EXPECT_NE(error_of(syntax.error()).find(" at line 1 column "), std::string::npos) << syntax.error().text;
    // The object is complete and valid by itself; the extra x after it makes the text fail.
    EXPECT_FALSE(deserialize_instrument_text(R"({"symbol":"A"} x)"));
}

TEST(InstrumentText, DepthLimit) {
    // Builds empty arrays inside each other: a depth of 2 gives [[]].
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // The arrays sit inside the record's own object, which adds one level, so the text nests
    // JSON_DEPTH_LIMIT + 1 deep.
    std::string deep_member = R"({"additionalFields":)" + nested(JSON_DEPTH_LIMIT) + "}";
    EXPECT_FALSE(deserialize_instrument_text(deep_member));
}
