#include "dxtrade/ws/orders_fast_path.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "dxtrade/ws/dispatch.hpp"
#include "dxtrade/ws/frame_splitter.hpp"
#include "dxtrade/ws/ws_envelope.hpp"
#include "dxtrade/ws/ws_test_support.hpp"

namespace qmx {
namespace {

using Json = nlohmann::json;

// The general way: envelope, then dispatcher; nothing when the envelope fails.
std::vector<WsMessage> general_messages(std::string_view text) {
    auto env = read_envelope(text);
    if (!env) return {};
    std::vector<WsMessage> out;
    out.push_back(dispatch_message(std::move(*env)));
    return out;
}

// The stream's way: the splitter, quick readers included, on the framed text.
std::vector<WsMessage> stream_messages(std::string_view text) {
    size_t units = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
    }
    FrameSplitter splitter;
    return splitter.parse_frame(std::to_string(units) + "|" + std::string(text)).messages;
}

// Equal trees whose numbers are also held as the same kind (unsigned,
// signed, float), which == alone does not tell apart.
bool same_tree(const Json& a, const Json& b) {
    if (a.type() != b.type()) return false;
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
            if (ia.key() != ib.key() || !same_tree(*ia, *ib)) return false;
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!same_tree(a[i], b[i])) return false;
        return true;
    }
    return a == b;
}

void expect_same(const std::vector<WsMessage>& got, const std::vector<WsMessage>& want, std::string_view text) {
    ASSERT_EQ(got.size(), want.size()) << text;
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].index(), want[i].index()) << text;
        if (auto* g = std::get_if<wsmsg::Orders>(&got[i])) {
            const auto& w = std::get<wsmsg::Orders>(want[i]);
            EXPECT_EQ(g->account_id, w.account_id) << text;
            EXPECT_EQ(g->orders, w.orders) << text;
            for (size_t k = 0; k < std::min(g->orders.size(), w.orders.size()); ++k) {
                const auto& gi = g->orders[k].instruments;
                const auto& wi = w.orders[k].instruments;
                EXPECT_TRUE(gi.has_value() == wi.has_value() && (!gi || same_tree(*gi, *wi))) << text;
            }
        } else if (auto* u = std::get_if<wsmsg::Unhandled>(&got[i])) {
            const auto& w = std::get<wsmsg::Unhandled>(want[i]);
            EXPECT_EQ(u->type, w.type) << text;
            EXPECT_TRUE(same_tree(u->body, w.body)) << text;
        }
    }
}

std::string orders_envelope(const std::string& body) {
    return R"({"type":"ORDERS","accountId":"A1","body":)" + body + "}";
}

TEST(PlainOrders, ReadsEverydayShapesExactlyAsTheGeneralWay) {
    std::vector<std::string> texts = {
        test::read_fixture("orders_frame.txt"),
        orders_envelope("[]"),
        orders_envelope("[{}]"),
        R"( { "body" : [ { "orderCode" : "OC-1" , "legs" : [ ] } ] , "type" : "ORDERS" } )",
        R"({"type":"ORDERS","accountId":null,"body":[{"quantity":-5}],"extra":{"type":[1,{"x":null}]}})",
        // ids and chain ids written as numbers, literals and floats
        orders_envelope(R"([{"orderId":18446744073709551615,"orderChainId":-9223372036854775808},)"
                        R"({"orderId":-0,"orderChainId":1.5e3},{"orderId":true,"orderChainId":0.1}])"),
        // lenient prices: strings, literals and null leave them out
        orders_envelope(R"([{"quantity":"100","limitPrice":true,"averagePrice":null,"filledQuantity":-0,)"
                        R"("remainingQuantity":18446744073709551615}])"),
        orders_envelope(R"([{"quantity":-0.0,"limitPrice":1E-3,"filledQuantity":4.9e-324}])"),
        // integers at the edges of 64 bits, times that fill in the texts
        orders_envelope(R"([{"version":9223372036854775807,"legCount":-9223372036854775808,)"
                        R"("createdTime":-1500,"modifiedTime":0,"lastFillTime":1765895467123}])"),
        orders_envelope(R"([{"createdTime":1700000000123,"modifiedTime":1700000005000}])"),
        // what the server sent stays; what it left out is filled in
        orders_envelope(R"([{"account":"B","instrument":"X","side":"SELL","tif":"GTC","issueTime":"t1",)"
                        R"("transactionTime":"t2","quantity":5,"timeInForce":"DAY","finalStatus":true}])"),
        // instruments: any plain tree, numbers of every kind, the last of a repeated key
        orders_envelope(R"([{"instruments":{"b":1,"a":{}}},{"instruments":{}},{"instruments":["x"]},)"
                        R"({"instruments":{"S":{"n":[1,-1,1.5,-0,true,false,null,""]},"S":{"k":2}}},)"
                        R"({"instruments":7}])"),
        // legs with unknown keys, null legs
        orders_envelope(R"([{"legs":[{"instrument":"A","price":"1","quantity":-2,"extra":[[]]},{}]},{"legs":null}])"),
        // unknown keys holding any plain value, repeated ones too
        orders_envelope(R"([{"u":{"v":[1,{"w":"x"}]},"u":-1.25e+2,"z":null,"orderCode":"","status":null}])"),
        "\n\t" + orders_envelope(R"([{"type":"LIMIT","rejectReason":"No funds"}])") + " \r\n",
    };
    for (const auto& text : texts) {
        EXPECT_TRUE(read_plain_orders_message(text)) << text;
        auto general = general_messages(text);
        ASSERT_EQ(general.size(), 1u) << text;
        ASSERT_TRUE(std::holds_alternative<wsmsg::Orders>(general[0])) << text;
        expect_same(stream_messages(text), general, text);
    }
}

// Whatever the general way makes of these, an error or a message, the
// stream gives the same, since the quick reader leaves them all to it.
TEST(PlainOrders, LeavesEverythingElseToTheGeneralWay) {
    std::vector<std::string> texts = {
        R"({"type":"QUOTES","body":[]})",                  // another type
        R"({"type":"ORDERS","type":"ORDERS","body":[]})",  // repeated envelope field
        R"({"type":"ORDERS","accountId":"A","accountId":"B","body":[]})",
        R"({"type":"ORDERS","accountId":42,"body":[{}]})",  // account id as a number
        R"({"type":"ORDERS","accountId":{"id":1},"body":[{}]})",
        R"({"type":"ORDERS"})",            // no body
        R"({"accountId":"A","body":[]})",  // no type
        orders_envelope("null"),
        orders_envelope("{}"),
        orders_envelope("[[]]"),  // array record
        orders_envelope(R"([["A","1"]])"),
        orders_envelope("[1]"),
        orders_envelope(R"([{"orderCode":"ok"},{"orderCode":7}])"),  // wrong kinds
        orders_envelope(R"([{"status":false}])"),
        orders_envelope(R"([{"finalStatus":"true"}])"),
        orders_envelope(R"([{"version":1.5}])"),
        orders_envelope(R"([{"version":-0}])"),
        orders_envelope(R"([{"version":9223372036854775808}])"),  // past i64
        orders_envelope(R"([{"createdTime":-9223372036854775809}])"),
        orders_envelope(R"([{"quantity":18446744073709551616}])"),  // past u64: a float there
        orders_envelope(R"([{"quantity":1e400}])"),                 // overflow
        orders_envelope(R"([{"quantity":[1]}])"),                   // a list where a price goes
        orders_envelope(R"([{"orderId":{"a":1}}])"),
        orders_envelope(R"([{"legs":{}}])"),
        orders_envelope(R"([{"legs":[1]}])"),
        orders_envelope(R"([{"legs":[{"instrument":1}]}])"),
        orders_envelope(R"([{"orderCode":"a","orderCode":"b"}])"),  // repeated field
        orders_envelope(R"([{"legs":[{"price":1,"price":2}]}])"),
        orders_envelope(R"([{"orderCode":"A\u00e9"}])"),                                    // escape
        orders_envelope("[{\"orderCode\":\"\xC3\xA9\"}]"),                                  // non-ASCII
        orders_envelope("[{\"orderCode\":\"tab\there\"}]"),                                 // control character
        orders_envelope(R"([{"u":)" + std::string(20, '[') + std::string(20, ']') + "}]"),  // deep
        orders_envelope(R"([{"version":01}])"),                                             // not JSON
        orders_envelope(R"([{"orderCode":"A"},])"),
        orders_envelope(R"([{"orderCode":"A"}])") + " x",
        orders_envelope(R"([{"orderCode":"A"}])").substr(0, 40),
        R"(["ORDERS","A",[{}]])",  // array envelope
    };
    for (const auto& text : texts) {
        EXPECT_FALSE(read_plain_orders_message(text)) << text;
        expect_same(stream_messages(text), general_messages(text), text);
    }
}

}  // namespace
}  // namespace qmx
