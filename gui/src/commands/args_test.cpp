/*
 * Pins what ArgReader accepts and the exact error text it answers, since that text reaches the
 * page word for word. Each test builds a reader from a command name and raw JSON, reads keys in a
 * chosen order, then looks at failed() and error(). A reader keeps its first error, so the tests
 * use a fresh one for each independent failure. error() dereferences an optional and may be called
 * only once a read has failed.
 */
#include "commands/args.hpp"

#include <gtest/gtest.h>

#include "base/utf8.hpp"

namespace qmx::gui {
namespace {

// The argument table: what each type accepts and the exact error text it gives.
TEST(ArgReader, TypesAndTheirErrors) {
    struct Case {
        const char* args;
        const char* error;  // empty: accepted
    };
    // Builds a new reader per row, because a kept error would leak into the next one, and asks
    // failed() before touching error().
    auto integer = [](const char* args) {
        ArgReader r("request_short_locate", args);
        r.integer("quantity");
        return r.failed() ? r.error() : std::string();
    };
    // 9223372036854775807 is the largest signed 64-bit value and passes; one more is refused as an
    // invalid value, not an invalid type. A number written with a point or exponent is refused
    // even when whole, and the message prints the parsed number, so 1e3 appears as 1000.0.
    const Case integers[] = {
        {R"({"quantity":-5})", ""},
        {R"({"quantity":9223372036854775807})", ""},
        {R"({"quantity":1.5})",
         "invalid args `quantity` for command `request_short_locate`: invalid type: floating point `1.5`, expected a signed 64-bit integer"},
        {R"({"quantity":5.0})",
         "invalid args `quantity` for command `request_short_locate`: invalid type: floating point `5.0`, expected a signed 64-bit integer"},
        {R"({"quantity":1e3})",
         "invalid args `quantity` for command `request_short_locate`: invalid type: floating point `1000.0`, expected a signed 64-bit integer"},
        {R"({"quantity":9223372036854775808})",
         "invalid args `quantity` for command `request_short_locate`: invalid value: integer `9223372036854775808`, "
         "expected a signed 64-bit integer"},
        {R"({"quantity":1.5e-7})",
         "invalid args `quantity` for command `request_short_locate`: invalid type: floating point `1.5e-7`, expected a "
         "signed 64-bit integer"},
        {R"({"quantity":"5"})",
         "invalid args `quantity` for command `request_short_locate`: invalid type: string \"5\", expected a signed 64-bit integer"},
        {R"({})",
         "invalid args `quantity` for command `request_short_locate`: command request_short_locate missing required key "
         "quantity"},
    };
    for (const auto& c : integers) EXPECT_EQ(integer(c.args), c.error) << c.args;

    // The table shows only acceptance; this checks that the value and its sign come back.
    ArgReader neg("request_short_locate", R"({"quantity":-5})");
    EXPECT_EQ(neg.integer("quantity"), -5);
}

TEST(ArgReader, NumbersAcceptIntegersAndOptionalsAcceptNullOrAbsence) {
    ArgReader r("place_order", R"({"quantity":5,"price":null,"other":1})");
    EXPECT_EQ(r.number("quantity"), 5.0);
    EXPECT_EQ(r.optional_number("price"), std::nullopt);
    EXPECT_EQ(r.optional_number("stopPrice"), std::nullopt);
    EXPECT_FALSE(r.failed());

    // Optional covers null and absence only: a key that is present with the wrong type still
    // fails.
    ArgReader bad("place_order", R"({"price":"1"})");
    bad.optional_number("price");
    EXPECT_EQ(
        bad.error(),
        "invalid args `price` for command `place_order`: invalid type: string \"1\", expected a 64-bit float or null");
}

// The first failing argument in table order is reported, and keys are case-sensitive camelCase.
TEST(ArgReader, FirstFailureWins) {
    // price and stopPrice are absent too, but they are optional and record nothing, so tif is the
    // first failure.
    ArgReader r("place_order", R"({"symbol":"AAPL","side":"BUY","orderType":"LIMIT","quantity":1})");
    r.text("symbol");
    r.text("side");
    r.text("orderType");
    r.number("quantity");
    r.optional_number("price");
    r.optional_number("stopPrice");
    r.text("tif");
    ASSERT_TRUE(r.failed());
    EXPECT_EQ(r.error(), "invalid args `tif` for command `place_order`: command place_order missing required key tif");

    // The snake_case key is not matched to orderChainId, so the argument counts as missing.
    ArgReader c("cancel_order", R"({"order_chain_id":"x"})");
    c.text("orderChainId");
    EXPECT_EQ(
        c.error(),
        "invalid args `orderChainId` for command `cancel_order`: command cancel_order missing required key orderChainId");

    // Both values have the wrong type; the second read must leave the error about symbol in place.
    ArgReader two("place_order", R"({"symbol":1,"side":2})");
    two.text("symbol");
    two.text("side");
    EXPECT_EQ(two.error(),
              "invalid args `symbol` for command `place_order`: invalid type: integer `1`, expected a string");
}

TEST(ArgReader, TextLists) {
    ArgReader ok("subscribe_quotes", R"({"symbols":["A","B"]})");
    EXPECT_EQ(ok.text_list("symbols"), (std::vector<std::string>{"A", "B"}));
    // The error names the list's key but describes the offending element, here the integer 2.
    ArgReader bad("subscribe_quotes", R"({"symbols":["A",2]})");
    bad.text_list("symbols");
    EXPECT_EQ(bad.error(),
              "invalid args `symbols` for command `subscribe_quotes`: invalid type: integer `2`, expected a string");
}

// Arguments that are not JSON are refused with the parser's reason, which
// quotes the bytes it last read; the page takes the text as UTF-8, so bytes
// that are not UTF-8 are shown as U+FFFD.
TEST(ArgReader, UnreadableArgumentsAnswerUtf8) {
    // Columns count bytes: the opening text takes 10, the two bytes of the accented letter are 11
    // and 12, and \xFF is 13.
    ArgReader r("search_symbol", "{\"query\":\"\xC3\xA9\xFF\"}");
    r.text("query");
    ASSERT_TRUE(r.failed());
    EXPECT_EQ(
        r.error(),
        "invalid args `query` for command `search_symbol`: [json.exception.parse_error.101] parse error at line 1, "
        "column 13: syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: "
        "'\"\xC3\xA9\xEF\xBF\xBD'");

    // The input stops after two bytes of a three-byte character, so only the validity of the
    // message is checked, not its wording.
    ArgReader cut("search_symbol", "{\"query\":\"\xE2\x82");
    cut.text("query");
    ASSERT_TRUE(cut.failed());
    EXPECT_TRUE(is_valid_utf8(cut.error())) << cut.error();
}

}  // namespace
}  // namespace qmx::gui
