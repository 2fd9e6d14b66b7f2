#include "dxtrade/ws/quote_fast_path.hpp"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "dxtrade/ws/dispatch.hpp"
#include "dxtrade/ws/ws_envelope.hpp"

namespace qmx {
namespace {

// The general way: envelope, then dispatcher.
std::optional<std::vector<PriceQuote>> general_quotes(std::string_view text) {
    auto env = read_envelope(text);
    if (!env) return std::nullopt;
    WsMessage m = dispatch_message(std::move(*env));
    auto* q = std::get_if<wsmsg::Quote>(&m);
    if (!q) return std::nullopt;
    return q->quotes;
}

TEST(PlainQuote, ReadsEverydayShapesExactlyAsTheGeneralWay) {
    const char* texts[] = {
        R"({"type":"QUOTE","accountId":null,"body":[{"symbol":"AAPL","bid":187.1,"ask":187.3,"markPrice":187.2,"date":1765895467123}]})",
        R"( { "body" : [ {"date":7,"symbol":"A"} , {"bid":1} , {"symbol":"","bid":-0,"ask":2,"markPrice":null} ] ,
            "accountId" : "ACC-1", "type":"QUOTE" } )",
        R"({"type":"QUOTE","accountId":42,"body":[]})",
        R"({"type":"QUOTE","body":[{"symbol":"X","bid":1e2,"ask":-2.5E-3,"markPrice":9007199254740993,"date":-5}]})",
        R"({"type":"QUOTE","body":[{"symbol":"X","bid":0.1000000000000000055511151231257827,"date":9223372036854775807}]})",
        R"({"type":"QUOTE","body":[{}]})",
    };
    for (const char* text : texts) {
        auto quick = read_plain_quote_message(text);
        ASSERT_TRUE(quick) << text;
        auto general = general_quotes(text);
        ASSERT_TRUE(general) << text;
        EXPECT_EQ(quick->quotes, *general) << text;
    }
}

// "-0" keeps its sign in a price, as the general reader has it, and is no
// integer time stamp there, so it is left to the general way.
TEST(PlainQuote, MinusZeroAsTheGeneralWay) {
    const char* price = R"({"type":"QUOTE","body":[{"symbol":"A","bid":-0,"ask":-0}]})";
    auto quick = read_plain_quote_message(price);
    auto general = general_quotes(price);
    ASSERT_TRUE(quick && general);
    ASSERT_EQ(quick->quotes.size(), 1u);
    EXPECT_TRUE(std::signbit(*quick->quotes[0].bid));
    EXPECT_TRUE(std::signbit(*(*general)[0].bid));
    const char* stamp = R"({"type":"QUOTE","body":[{"symbol":"A","date":-0}]})";
    EXPECT_FALSE(read_plain_quote_message(stamp));
    EXPECT_FALSE(general_quotes(stamp));
}

TEST(PlainQuote, LeavesEverythingElseToTheGeneralWay) {
    const std::string account_past_double = R"({"type":"QUOTE","accountId":1)" + std::string(309, '0') +
                                            R"(,"body":[]})";
    const char* texts[] = {
        R"({"type":"TRADE","body":[{"symbol":"A","last":1}]})",                    // another type
        R"({"type":"QUOTE","body":[{"symbol":"A","date":1.5}]})",                  // fraction in an integer
        R"({"type":"QUOTE","body":[{"symbol":"A","date":9223372036854775808}]})",  // past i64
        R"({"type":"QUOTE","body":[{"symbol":"A","bid":1e400}]})",                 // overflow
        R"({"type":"QUOTE","body":[{"symbol":"A","bid":"1"}]})",                   // text for a number
        R"({"type":"QUOTE","body":[{"symbol":"A\u00e9"}]})",                       // escape
        "{\"type\":\"QUOTE\",\"body\":[{\"symbol\":\"\xC3\xA9\"}]}",               // non-ASCII
        R"({"type":"QUOTE","body":[{"symbol":"A","symbol":"B"}]})",                // repeated key
        R"({"type":"QUOTE","type":"QUOTE","body":[]})",                            // repeated envelope key
        R"({"type":"QUOTE","body":[{"symbol":"A","extra":{"deep":[1]}}]})",        // other keys
        R"({"type":"QUOTE","body":[["A",1,2,3,4]]})",                              // array record
        R"(["QUOTE",null,[{"symbol":"A"}]])",                                      // array envelope
        R"({"type":"QUOTE","body":[{"symbol":"A","bid":01}]})",                    // not JSON
        R"({"type":"QUOTE","body":[{"symbol":"A"},]})",                            // trailing comma
        R"({"type":"QUOTE","body":[{"symbol":"A"}]} x)",                           // text after the value
        R"({"type":"QUOTE","accountId":{"id":1},"body":[]})",                      // structured account id
        account_past_double.c_str(),                                               // overflow outside the quotes
        R"({"type":"QUOTE"})",                                                     // no body
        R"({"type":"QUOTE","body":{"symbol":"A"}})",                               // body not a list
        "{\"body\":[],\"accountId\":\"\t0\t, \"type\":\"QUOTE\"}",                 // control byte in a string
    };
    for (const char* text : texts) EXPECT_FALSE(read_plain_quote_message(text)) << text;
}

}  // namespace
}  // namespace qmx
