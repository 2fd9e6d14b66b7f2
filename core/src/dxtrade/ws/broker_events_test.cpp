/*
 * Checks the conversion of stream messages to broker events, first one kind at a time with
 * hand-built messages, then over the whole path. That last test builds a raw frame, splits it,
 * converts its messages and applies the events to an AppState. The debug-line test forces the
 * stream's debug switch both ways and captures the log, since an unhandled message leaves no other
 * trace.
 */
#include "dxtrade/ws/broker_events.hpp"

#include <gtest/gtest.h>

#include "dxtrade/ws/frame_splitter.hpp"
#include "dxtrade/ws/stream_debug.hpp"
#include "dxtrade/ws/ws_test_support.hpp"
#include "model/app_state.hpp"

namespace qmx {
namespace {

using nlohmann::json;
using test::LogCapture;

TEST(BrokerEvents, Accounts) {
    wsmsg::Accounts none;
    // An accounts message with nothing in it still gives one event, so an empty list reaches the
    // state as news and is not swallowed.
    auto e = to_broker_events(none);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_FALSE(std::get<event::Accounts>(e[0]).current_account);
    EXPECT_TRUE(std::get<event::Accounts>(e[0]).available_accounts.empty());

    wsmsg::Accounts some;
    some.current_account = DxTradeAccount{12345, "C1", true, "CASH", std::vector<std::string>{"STOCK"}, "USD"};
    // Ids of three JSON types: a string loses its quotes, null becomes empty text, and an array
    // becomes its compact JSON.
    for (json id : {json("S-1"), json(nullptr), json::parse("[1,2]")}) {
        DxTradeAccount a;
        a.id = std::move(id);
        some.available_accounts.push_back(std::move(a));
    }
    auto f = to_broker_events(std::move(some));
    const auto& accounts = std::get<event::Accounts>(f.at(0));
    EXPECT_EQ(accounts.current_account,
              (Account{"12345", "C1", true, "CASH", std::vector<std::string>{"STOCK"}, "USD"}));
    ASSERT_EQ(accounts.available_accounts.size(), 3u);
    EXPECT_EQ(accounts.available_accounts[0].id, "S-1");
    EXPECT_EQ(accounts.available_accounts[1].id, "");
    EXPECT_EQ(accounts.available_accounts[2].id, "[1,2]");
    EXPECT_FALSE(accounts.available_accounts[0].paper_money);
}

// List kinds give one event per item in list order, so an empty list gives no event at all, unlike
// an empty accounts message.
TEST(BrokerEvents, OneEventPerQuoteAndPerLocate) {
    wsmsg::Quote q;
    for (const char* symbol : {"A", "B", "C"}) q.quotes.push_back(PriceQuote{symbol, {}, {}, {}, {}});
    auto e = to_broker_events(std::move(q));
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(std::get<event::PriceUpdate>(e[2]).quote.symbol, "C");
    EXPECT_TRUE(to_broker_events(wsmsg::Trade{}).empty());
    EXPECT_TRUE(to_broker_events(wsmsg::Summary{}).empty());

    ShortLocateRequest r1;
    r1.id = "1";
    ShortLocateRequest r2;
    r2.id = "2";
    auto l = to_broker_events(wsmsg::ShortLocateOrders{{r1, r2}});
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(std::get<event::ShortLocateUpdate>(l[1]).request.id, "2");
    EXPECT_TRUE(to_broker_events(wsmsg::ShortLocateOrders{}).empty());
}

// These kinds are alternatives of BrokerEvent themselves, so each gives exactly one event even
// when its list or account id is empty; no events_of overload looks inside them.
TEST(BrokerEvents, KindsThatAreEventsPassThrough) {
    auto orders = to_broker_events(wsmsg::Orders{"A1", {}});
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(std::get<event::Orders>(orders[0]).account_id, "A1");
    auto switched = to_broker_events(wsmsg::AccountSwitched{""});
    EXPECT_EQ(std::get<event::AccountSwitched>(switched.at(0)).account_id, "");
    auto rejection = to_broker_events(wsmsg::OrderRejection{"OC", "AAPL", "why"});
    EXPECT_EQ(std::get<event::OrderRejection>(rejection.at(0)).reason, "why");
    EXPECT_EQ(to_broker_events(wsmsg::ShortLocateDestinations{}).size(), 1u);
    EXPECT_EQ(to_broker_events(wsmsg::UserSettings{}).size(), 1u);
}

TEST(BrokerEvents, UnhandledGivesNothingAndADebugLine) {
    {
        // The inner block ends this forced switch and capture before the second pair is made, so
        // the two never overlap.
        ForcedDebug debug(stream_debug_switch(), false);
        LogCapture log;
        EXPECT_TRUE(to_broker_events(wsmsg::Unhandled{"X", json::parse("[1]")}).empty());
        EXPECT_TRUE(log.lines().empty());
    }
    ForcedDebug debug(stream_debug_switch(), true);
    LogCapture log;
    std::string text(244, 'a');  // with its quotes and the array: 248 characters of JSON
    to_broker_events(wsmsg::Unhandled{"BIG", json::array({text})});
    to_broker_events(wsmsg::Unhandled{"S", "str"});
    to_broker_events(wsmsg::Unhandled{"N", nullptr});
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    // The body is cut at 200 characters: the opening bracket and quote take 2, leaving 198 of the
    // 244 letters, and the closing quote and bracket are lost. The two short bodies below come out
    // whole.
    EXPECT_EQ(lines[0], "[ws] Unhandled message type=BIG body=[\"" + std::string(198, 'a'));
    EXPECT_EQ(lines[1], "[ws] Unhandled message type=S body=\"str\"");
    EXPECT_EQ(lines[2], "[ws] Unhandled message type=N body=null");
}

// The whole road of a frame, as the stream readers run it.
TEST(BrokerEvents, FrameToAccountState) {
    std::string accounts = R"({"type":"ACCOUNTS","body":{"currentAccount":{"id":"DX1001","paperMoney":true},)"
                           R"("availableAccounts":[{"id":"DX1001","paperMoney":true}]}})";
    // Trailing newlines are stripped because the length prefix written below counts each byte of
    // the message.
    std::string orders = test::read_fixture("orders_frame.txt");
    while (!orders.empty() && orders.back() == '\n') orders.pop_back();
    std::string quote = R"({"type":"QUOTE","body":[{"symbol":"AAPL","bid":187.1,"ask":187.3,"markPrice":187.2}]})";
    std::string frame;
    // Each message goes out as its byte length, a bar and its text, with nothing between messages:
    // {"a":1} would be 7|{"a":1}.
    for (const auto* m : {&accounts, &orders, &quote}) frame += std::to_string(m->size()) + "|" + *m;  // ASCII only

    // One splitter serves all the rounds, so each round must leave nothing behind in it; a
    // leftover would spoil the next round's messages.
    FrameSplitter splitter;
    AppState state;
    // Cut anywhere: the picture is the same.
    for (size_t cut : {size_t{0}, size_t{57}, frame.size() / 2}) {
        AppState s;
        std::vector<WsMessage> messages;
        // Cut 0 feeds an empty piece and then the whole frame. Cut 57 falls inside the JSON of the
        // accounts message, so the splitter has to keep the unfinished part until the second call.
        for (auto piece : {frame.substr(0, cut), frame.substr(cut)}) {
            auto parsed = splitter.parse_frame(piece);
            for (auto& m : parsed.messages) messages.push_back(std::move(m));
        }
        // Counted over both pieces, since the cut decides which call completes a message.
        ASSERT_EQ(messages.size(), 3u) << cut;
        for (auto& m : messages)
            for (auto& e : to_broker_events(std::move(m))) s.apply_update(std::move(e));
        ASSERT_EQ(s.current_account_id(), "DX1001");
        ASSERT_EQ(s.orders.size(), 2u) << cut;
        EXPECT_EQ(s.prices.at("AAPL").last, 187.2);
        // The uncut round sets the reference, so its own comparison below is trivially true; the
        // later rounds compare their entire state against it.
        if (cut == 0) state = s;
        EXPECT_EQ(s, state) << cut;
    }
}

}  // namespace
}  // namespace qmx
