/*
 * Checks the short-locate arms mostly through dispatch_message, so that routing by type, parsing
 * and conversion are tested together. Status words and the rarer field combinations go straight to
 * the converters. Tests that compare log lines force the stream debug switch on and capture the
 * log before they dispatch.
 */
#include "dxtrade/ws/short_locate_messages.hpp"

#include <gtest/gtest.h>

#include "dxtrade/ws/dispatch.hpp"
#include "dxtrade/ws/stream_debug.hpp"
#include "dxtrade/ws/ws_test_support.hpp"

namespace qmx {
namespace {

using nlohmann::json;
using test::LogCapture;

// The envelope's second field stays null, as these tests depend only on type and body. A malformed
// literal throws in json::parse, before the dispatcher is reached.
WsMessage dispatch(const std::string& type, const char* body) {
    return dispatch_message(WsEnvelope{type, nullptr, json::parse(body)});
}

// "YYYY-MM-DDTHH:MM:SSZ" of about now.
bool looks_like_now(const std::string& t) {
    // Checks the shape only: 10 date characters, 'T', 8 time characters and 'Z' make 20. The
    // leading "20" rules out a 1970 date made from a zero time.
    return t.size() == 20 && t[10] == 'T' && t.back() == 'Z' && t.substr(0, 2) == "20";
}

TEST(ShortLocateOrders, FromTheWire) {
    auto m = dispatch("SHORT_LOCATE_ORDER", R"([
        {"orderId":-7,"state":"LOCATE_FILLED","symbol":"GME","requestedQuantity":300,"provider":"LOC1",
         "offerQuantity":0,"offerPrice":1.5,"createdTime":86400000,"rejectReason":null},
        {"orderId":8,"state":"LOCATE_OFFER_RECEIVED","offerQuantity":100,"offerPrice":0.02,"totalPrice":2.0,
         "expiresIn":0,"createdTime":0},
        {"orderId":9,"state":"DECLINED","offerQuantity":5,"expiresIn":1700000000123}])");
    const auto& reqs = std::get<wsmsg::ShortLocateOrders>(m).requests;
    // Stops the test here on a wrong count, as the lines below index the vector.
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].id, "-7");
    EXPECT_EQ(reqs[0].status, ShortLocateStatus::Accepted);
    EXPECT_EQ(reqs[0].symbol, "GME");
    EXPECT_EQ(reqs[0].destination, "LOC1");
    EXPECT_EQ(reqs[0].requested_quantity, 300);
    EXPECT_FALSE(reqs[0].quote);  // nothing offered, whatever the price
    // 86400000 ms is 24 * 60 * 60 * 1000, one day after the epoch.
    EXPECT_EQ(reqs[0].created_at, "1970-01-02T00:00:00Z");

    EXPECT_EQ(reqs[1].status, ShortLocateStatus::Quoted);
    // An expiresIn of 0 leaves the expiry empty, yet the quote stays, since 100 were offered.
    EXPECT_EQ(reqs[1].quote, (ShortLocateQuote{100, 0.02, 2.0, ""}));
    EXPECT_TRUE(looks_like_now(reqs[1].created_at)) << reqs[1].created_at;

    EXPECT_EQ(reqs[2].status, ShortLocateStatus::Pending);  // no state word gives Declined
    // The 123 ms past the whole second are dropped from the text.
    EXPECT_EQ(reqs[2].quote->expires_at, "2023-11-14T22:13:20Z");

    // An empty array is a valid list with no requests, not a failure.
    EXPECT_TRUE(std::get<wsmsg::ShortLocateOrders>(dispatch("SHORT_LOCATE_ORDER", "[]")).requests.empty());
}

// A single unreadable item discards its valid neighbours too, and the original body is kept whole
// in Unhandled.
TEST(ShortLocateOrders, OneBadItemFailsTheList) {
    ForcedDebug debug(stream_debug_switch(), true);
    LogCapture log;
    // In turn: a second item without orderId, a null where a string belongs, and an object in
    // place of the array.
    for (const char* body : {R"([{"orderId":1},{"symbol":"X"}])", R"([{"orderId":1,"provider":null}])", "{}"}) {
        auto m = dispatch("SHORT_LOCATE_ORDER", body);
        ASSERT_TRUE(std::holds_alternative<wsmsg::Unhandled>(m)) << body;
        EXPECT_EQ(std::get<wsmsg::Unhandled>(m).body, json::parse(body));
    }
    auto lines = log.lines();
    // Each of the three bodies leaves two lines, the raw body and then the failure: 3 * 2 = 6.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], R"([ws] SHORT_LOCATE_ORDER raw body: [{"orderId":1},{"symbol":"X"}])");
    EXPECT_EQ(lines[1], "[ws] Failed to parse SHORT_LOCATE_ORDER body: missing field `orderId`");
}

TEST(ShortLocateOrders, StateWords) {
    // The last two rows pin the fallback: an empty word and a known word in lower case both give
    // Pending.
    const std::pair<const char*, ShortLocateStatus> cases[] = {
        {"PRICE_INQUIRED", ShortLocateStatus::Pending},
        {"LOCATE_OFFER_RECEIVED", ShortLocateStatus::Quoted},
        {"LOCATE_OFFER_ACCEPTED", ShortLocateStatus::Accepted},
        {"LOCATE_FILLED", ShortLocateStatus::Accepted},
        {"REJECTED", ShortLocateStatus::Failed},
        {"EXPIRED", ShortLocateStatus::Expired},
        {"", ShortLocateStatus::Pending},
        {"expired", ShortLocateStatus::Pending},
    };
    for (const auto& [word, status] : cases) EXPECT_EQ(status_from_order_state(word), status) << word;
}

TEST(ShortLocateUpdates, FromBodies) {
    // Has requestId but no id, and quantity but no requestedQuantity, so both fallbacks are used.
    auto quote = dispatch("SHORT_LOCATE_QUOTE", R"({"requestId":"R1","symbol":"AMC","quantity":200,"ratePerShare":0.05,
        "status":"QUOTED","createdTime":86400000})");
    const auto& r = std::get<wsmsg::ShortLocateUpdate>(quote).request;
    EXPECT_EQ(r.id, "R1");
    EXPECT_EQ(r.requested_quantity, 200);
    EXPECT_EQ(r.status, ShortLocateStatus::Quoted);
    // No available quantity or total was sent: the 200 requested stand in, and 200 * 0.05 gives
    // 10.0.
    EXPECT_EQ(r.quote, (ShortLocateQuote{200, 0.05, 10.0, ""}));
    EXPECT_EQ(r.destination, "");
    EXPECT_EQ(r.created_at, "1970-01-02T00:00:00Z");

    ShortLocateUpdateBody both;
    both.id = "I";
    both.requestId = "R";
    // The body is passed as a copy, so a test may change it and convert it again, as is done with
    // timed below.
    auto from_both = request_from_update_body(both);
    EXPECT_EQ(from_both->id, "I");
    EXPECT_TRUE(looks_like_now(from_both->created_at));

    ShortLocateUpdateBody no_quote;  // a cost and an expiry, but nothing offered
    no_quote.id = "I";
    no_quote.totalCost = 5.0;
    no_quote.expiresAt = "2024-01-01T00:00:00Z";
    no_quote.expirationTime = 1000;
    EXPECT_FALSE(request_from_update_body(no_quote)->quote);

    ShortLocateUpdateBody timed;
    timed.id = "I";
    timed.rate = 0.1;
    timed.expirationTime = -1500;  // no such instant
    // The rate alone makes the quote. No quantity is given anywhere, so both the quantity and the
    // cost are 0.
    EXPECT_EQ(request_from_update_body(timed)->quote, (ShortLocateQuote{0, 0.1, 0.0, ""}));
    // A negative whole second is a valid instant, one second before the epoch.
    timed.expirationTime = -1000;
    EXPECT_EQ(request_from_update_body(timed)->quote->expires_at, "1969-12-31T23:59:59Z");

    // Fills both fields of each competing pair with different values, so that a swapped preference
    // shows up.
    ShortLocateUpdateBody full;
    full.id = "I";
    full.requestedQuantity = 50;
    full.quantity = 9;
    full.availableQuantity = 40;
    full.rate = 0.3;
    full.ratePerShare = 0.1;
    full.totalCost = 7.0;
    full.expiresAt = "soon";
    full.expirationTime = 1000;
    full.createdTime = -1;
    auto given = request_from_update_body(full);
    EXPECT_EQ(given->requested_quantity, 50);
    // The total sent, 7.0, is kept although 40 * 0.1 would give 4.0, and "soon" passes through
    // although it is no date.
    EXPECT_EQ(given->quote, (ShortLocateQuote{40, 0.1, 7.0, "soon"}));
    // The time -1 is present but names no instant, so the text stays empty instead of becoming the
    // current time.
    EXPECT_EQ(given->created_at, "");
}

TEST(ShortLocateUpdates, StatusWords) {
    // Holds every word of the converter's table, then a lower-case and an empty word that fall
    // back to Pending. A word added there needs a row here.
    const std::pair<const char*, ShortLocateStatus> cases[] = {
        {"PENDING", ShortLocateStatus::Pending},
        {"SUBMITTED", ShortLocateStatus::Pending},
        {"PROCESSING", ShortLocateStatus::Pending},
        {"QUOTED", ShortLocateStatus::Quoted},
        {"OFFER", ShortLocateStatus::Quoted},
        {"AVAILABLE", ShortLocateStatus::Quoted},
        {"ACCEPTED", ShortLocateStatus::Accepted},
        {"FILLED", ShortLocateStatus::Accepted},
        {"CONFIRMED", ShortLocateStatus::Accepted},
        {"DECLINED", ShortLocateStatus::Declined},
        {"REJECTED_BY_USER", ShortLocateStatus::Declined},
        {"EXPIRED", ShortLocateStatus::Expired},
        {"TIMEOUT", ShortLocateStatus::Expired},
        {"FAILED", ShortLocateStatus::Failed},
        {"REJECTED", ShortLocateStatus::Failed},
        {"ERROR", ShortLocateStatus::Failed},
        {"quoted", ShortLocateStatus::Pending},
        {"", ShortLocateStatus::Pending},
    };
    for (const auto& [word, status] : cases) EXPECT_EQ(status_from_update_status(word), status) << word;
}

TEST(ShortLocateUpdates, FourTypesOneArmAndItsLines) {
    ForcedDebug debug(stream_debug_switch(), true);
    for (const char* type :
         {"SHORT_LOCATE_UPDATE", "SHORT_LOCATE_QUOTE", "SHORT_LOCATE_STATUS", "SHORT_LOCATE_REQUEST"}) {
        // A new capture for each type, so the line count and the indexes below start from zero.
        LogCapture log;
        EXPECT_TRUE(std::holds_alternative<wsmsg::ShortLocateUpdate>(dispatch(type, R"({"id":"X"})"))) << type;
        // Parses but has neither id nor requestId, so it fails in conversion; the next body
        // already fails in parsing, as its id is a number.
        EXPECT_TRUE(std::holds_alternative<wsmsg::Unhandled>(dispatch(type, R"({"symbol":"X"})"))) << type;
        EXPECT_TRUE(std::holds_alternative<wsmsg::Unhandled>(dispatch(type, R"({"id":5})"))) << type;
        const std::string t = type;
        auto lines = log.lines();
        ASSERT_EQ(lines.size(), 5u) << type;
        EXPECT_EQ(lines[0], "[ws] " + t + R"( raw body: {"id":"X"})");
        EXPECT_EQ(lines[2], "[ws] Failed to convert " + t + " body to ShortLocateRequest");
        EXPECT_EQ(lines[4], "[ws] Failed to parse " + t + " body: invalid type: integer `5`, expected a string");
    }
}

TEST(ShortLocateDestinations, Bodies) {
    ForcedDebug debug(stream_debug_switch(), true);
    LogCapture log;
    auto d = dispatch("SHORT_LOCATE_DESTINATIONS", R"({"destinationCodes":["B","A"]})");
    // The codes keep the order in which they were sent; they are not sorted.
    EXPECT_EQ(std::get<wsmsg::ShortLocateDestinations>(d).destinations, (std::vector<std::string>{"B", "A"}));
    // A body without destinationCodes is accepted as an empty list.
    EXPECT_TRUE(
        std::get<wsmsg::ShortLocateDestinations>(dispatch("SHORT_LOCATE_DESTINATIONS", "{}")).destinations.empty());
    EXPECT_TRUE(
        std::holds_alternative<wsmsg::Unhandled>(dispatch("SHORT_LOCATE_DESTINATIONS", R"({"destinationCodes":[1]})")));
    auto lines = log.lines();
    // This arm logs no raw body, so the two good bodies leave nothing and only the failed one
    // writes a line.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("[ws] Failed to parse SHORT_LOCATE_DESTINATIONS body: ")) << lines[0];
}

}  // namespace
}  // namespace qmx
