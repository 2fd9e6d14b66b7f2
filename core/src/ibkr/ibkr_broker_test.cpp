/*
 * Drives IbkrBroker through the Broker interface against a scripted fake TWS, checking both the
 * returned texts and the message fields the fake received. Session connects a broker for a test
 * and disconnects it at the end. The script decides how the fake answers, and update changes it
 * while the connection stays up. Placed orders are found as message "3" and cancels as message
 * "4", with fields compared by their position. Most tests run on shortened timings, so that cases
 * of silence end soon.
 */
#include "ibkr/ibkr_broker.hpp"

#include <gtest/gtest.h>

#include "ibkr/test_support.hpp"
#include "testing/order_texts.hpp"

namespace qmx::ibkr {
namespace {

using qmx::test::place_texts;

using fake_tws::FakeTws;
using fake_tws::FakeTwsScript;
using namespace test;

// One connected broker and the fake TWS it talks to. The broker is declared after the fake, so the
// destructor disconnects it and its handle is released while the fake still exists. If connecting
// fails, the constructor records a test failure and leaves broker null, which the destructor
// tolerates but place does not.
struct Session {
    explicit Session(FakeTwsScript script = {}, IbkrTimings timings = fast_timings()) : fake(std::move(script)) {
        auto s = ibkr_connect(config_for(fake), timings);
        EXPECT_TRUE(s) << (s ? "" : s.error().display());
        if (s) broker = s->broker;
    }
    ~Session() {
        if (broker) broker->disconnect();
    }
    // Goes through the text form of an order, so tests can pass spellings that must be refused,
    // such as "gtc" or "Buy".
    Result<std::string> place(const std::string& side, const std::string& type, std::optional<double> price,
                              const std::string& tif = "DAY", double qty = 100) {
        return place_texts(*broker, {"AAPL", side, type, qty, price, std::nullopt, tif});
    }
    // The fields of the nth order TWS received.
    fake_tws::Fields placed(size_t nth = 0) {
        // If the nth order does not arrive within two seconds the result is an empty Fields, which
        // is why PlacesMarketAndLimitOrders checks the size before it indexes. Counting starts at
        // 0.
        return fake.wait_for_message("3", 2000ms, nth).value_or(fake_tws::Fields{});
    }

    FakeTws fake;
    std::shared_ptr<Broker> broker;
};

// Folds success and failure into one string, so a single comparison checks both the outcome and
// the wording. Errors carry the prefix of their kind, such as "config error: ".
std::string text_of(const Result<std::string>& r) { return r ? *r : r.error().display(); }

// The id an "Order N submitted" answer names; -1 for any other answer.
int submitted_id(const Result<std::string>& r) {
    // For "Order 42 submitted", substr(6) starts right after "Order " and std::stoi stops at the
    // next space, giving 42.
    if (!r || !r->starts_with("Order ") || !r->ends_with(" submitted")) return -1;
    return std::stoi(r->substr(6));
}

TEST(IbkrBroker, PlacesMarketAndLimitOrders) {
    Session session;
    // A market order ignores a given price.
    const int first = submitted_id(session.place("BUY", "MARKET", 12.5));
    ASSERT_GT(first, 0);
    // The second id must be exactly one above the first: orders placed in a row take consecutive
    // ids.
    EXPECT_EQ(text_of(session.place("SELL", "LIMIT", 13.25, "GTC", 0.5)),
              "Order " + std::to_string(first + 1) + " submitted");
    auto market = session.placed(0);
    // Index 23 is the highest one read below, so the message needs at least 24 fields.
    ASSERT_GT(market.size(), 23u);
    EXPECT_EQ(market[16], "BUY");
    EXPECT_EQ(market[18], "MKT");
    // The 12.5 passed above must leave this field empty, whereas the limit order below fills the
    // same field with 13.25.
    EXPECT_EQ(market[19], "");
    EXPECT_EQ(market[21], "DAY");
    EXPECT_EQ(market[23], "DU111");
    auto limit = session.placed(1);
    ASSERT_GT(limit.size(), 23u);
    EXPECT_EQ(limit[16], "SELL");
    EXPECT_EQ(limit[17], "0.5");
    EXPECT_EQ(limit[18], "LMT");
    EXPECT_EQ(limit[19], "13.25");
    EXPECT_EQ(limit[21], "GTC");
}

// Every time in force TWS knows goes out as one our orders carry; anything
// else is refused, never sent as a day order without a word.
TEST(IbkrBroker, TimeInForceIsMappedOrRefused) {
    Session session;
    struct Case {
        const char* tif;
        const char* sent;  // nullptr: refused
    };
    // Advances for accepted orders only, so it stays the index of the next message the fake should
    // receive.
    size_t nth = 0;
    for (auto c : {Case{"DAY", "DAY"}, Case{"GTC", "GTC"}, Case{"IOC", "IOC"}, Case{"GTD", "DAY"}, Case{"FOK", "DAY"},
                   Case{"OPG", "DAY"}, Case{"FOREVER", nullptr}, Case{"gtc", nullptr}, Case{"", nullptr}}) {
        auto r = session.place("BUY", "MARKET", std::nullopt, c.tif);
        if (!c.sent) {
            EXPECT_EQ(text_of(r), std::string("config error: Unsupported time in force: ") + c.tif);
            continue;
        }
        ASSERT_TRUE(r) << c.tif;
        EXPECT_EQ(session.placed(nth++)[21], c.sent) << c.tif;
    }
    // Six of the nine cases are accepted, so nth is 6 here and this looks for a seventh order. One
    // would turn up if a refused time in force had been sent after all.
    EXPECT_FALSE(session.fake.wait_for_message("3", 100ms, nth));
}

// A side TWS would read differently from what the trader meant is refused.
TEST(IbkrBroker, RefusesMalformedOrdersBeforeTalkingToTws) {
    Session session;
    for (auto side : {"sell", "Buy", "SELL_SHORT", ""}) {
        EXPECT_EQ(text_of(session.place(side, "MARKET", std::nullopt)),
                  std::string("config error: Unsupported side: ") + side);
    }
    EXPECT_EQ(text_of(session.place("BUY", "MARKET", std::nullopt, "DAY", -5)),
              "config error: Invalid order quantity: -5");
    // 1e308 is a finite double and still refused, so the quantity check has an upper bound of its
    // own and does more than reject infinities.
    EXPECT_EQ(text_of(session.place("BUY", "MARKET", std::nullopt, "DAY", 1e308)),
              "config error: Invalid order quantity: 1e+308");
    EXPECT_EQ(text_of(session.place("BUY", "LIMIT", -3.0)), "config error: Invalid order price: -3");
    EXPECT_EQ(text_of(session.place("BUY", "market", std::nullopt)), "config error: Unsupported order type: market");
    EXPECT_EQ(text_of(session.place("BUY", "STOP", 1.0)), "config error: Unsupported order type: STOP");
    EXPECT_EQ(text_of(session.place("BUY", "LIMIT", std::nullopt)),
              "config error: Limit price required for LIMIT orders");
    EXPECT_EQ(text_of(place_texts(*session.broker, {"", "BUY", "MARKET", 100, std::nullopt, std::nullopt, "DAY"})),
              "config error: Symbol required for orders");
    // None of the refusals above may have put an order message on the wire.
    EXPECT_FALSE(session.fake.wait_for_message("3", 100ms));

    // Repeats a malformed and a well-formed order without a client. The malformed one still gets
    // its validation error, which pins that place_order runs its checks before it asks for the
    // client; the well-formed one gets as far as the missing client.
    session.broker->disconnect();
    EXPECT_EQ(text_of(session.place("BUY", "LIMIT", std::nullopt)),
              "config error: Limit price required for LIMIT orders");
    EXPECT_EQ(text_of(session.place("BUY", "LIMIT", 1.0)), "config error: IBKR client disconnected");
}

// A TWS restart that forgets its orders announces a low next valid id again:
// the reconnect still never repeats an id this process used.
TEST(IbkrBroker, OrderIdsAreNeverReusedAcrossConnections) {
    FakeTwsScript s;
    s.next_valid_id = 9001;
    FakeTws fake(s);
    std::vector<int> ids;
    // Two orders on each of two connections give four ids, with the fake restarted at 9001 in
    // between. If the announced id alone set the start, the second connection would begin at 9001
    // again and the strict increase checked below would fail.
    for (int connection = 0; connection < 2; ++connection) {
        auto session = ibkr_connect(config_for(fake), fast_timings());
        ASSERT_TRUE(session) << session.error().display();
        for (int i = 0; i < 2; ++i) {
            ids.push_back(submitted_id(
                place_texts(*session->broker, {"AAPL", "BUY", "MARKET", 1, std::nullopt, std::nullopt, "DAY"})));
        }
        session->broker->disconnect();
        fake.restart(9001);
    }
    ASSERT_EQ(ids.size(), 4u);
    for (size_t i = 1; i < ids.size(); ++i) EXPECT_GT(ids[i], ids[i - 1]) << i;
    // A lower bound and not an equality, because ids used earlier in the same process may already
    // have pushed the start past 9001.
    EXPECT_GE(ids[0], 9001);
}

// Order ids from 1,000,000,000 on are still order ids: a refused cancel gets
// TWS's own text at once, not a time-out.
TEST(IbkrBroker, LargeOrderIdsAreOrders) {
    FakeTwsScript s;
    s.next_valid_id = 1'000'000'000;
    s.cancel = fake_tws::CancelReaction::Refuse;
    auto t = fast_timings();
    // With a cancel bound of 60 seconds, a refusal that was not matched to this order would show
    // up as a long wait and a different text.
    t.client.cancel = 60000ms;
    Session session(s, t);
    const int id = submitted_id(session.place("BUY", "LIMIT", 1.5));
    ASSERT_GE(id, 1'000'000'000);
    const std::string text = std::to_string(id);
    EXPECT_EQ(text_of(session.broker->cancel_order("", text)),
              "config error: Failed to cancel order: TWS error 161: Order with id " + text + " cannot be cancelled.");
}

// A search TWS never answers gives up after the symbol-search bound, not
// the whole request time-out, so the lookup that follows comes soon.
TEST(IbkrBroker, SilentSymbolSearchEndsAtItsOwnBound) {
    FakeTwsScript s;
    s.symbols = std::nullopt;  // silence
    auto t = fast_timings();
    // Puts the default request time-out back in place of the fast one, so that it lies far enough
    // from the 100 ms search bound to tell which of the two ended the wait.
    t.client.request = tws::ClientTimings{}.request;
    t.client.symbol_search = 100ms;
    Session session(s, t);
    const auto start = std::chrono::steady_clock::now();
    auto r = session.broker->search_symbol("AAP");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "Symbol search failed: no answer from TWS in time");
    // Far below the request time-out, whatever the machine's load.
    EXPECT_LT(std::chrono::steady_clock::now() - start, t.client.request / 2);
    // Pins the default bound separately, since the session above runs with 100 ms instead.
    EXPECT_EQ(tws::ClientTimings{}.symbol_search, 3000ms);
}

// Field 23 carries the account and holds "DU111" for an order placed without a switch, so "U777"
// here shows that the id is read per order and not fixed at connect time.
TEST(IbkrBroker, OrderAfterSwitchCarriesTheNewAccount) {
    Session session;
    ASSERT_TRUE(session.broker->switch_account("U777"));  // not checked against TWS's list
    ASSERT_TRUE(session.place("BUY", "MARKET", std::nullopt));
    EXPECT_EQ(session.placed()[23], "U777");
}

// Takes one session through three reactions of the fake: the script's default, which confirms,
// then a refusal, then silence.
TEST(IbkrBroker, CancelSucceedsOnlyOnTwsConfirmation) {
    Session session;
    EXPECT_EQ(text_of(session.broker->cancel_order("ignored", "12")), "Order 12 cancelled");
    // The answer is built from the parsed number and not from the caller's text, so the sign and
    // the leading zeros are gone.
    EXPECT_EQ(text_of(session.broker->cancel_order("ignored", "+0012")), "Order 12 cancelled");
    auto sent = session.fake.wait_for_message("4", 2000ms);
    ASSERT_TRUE(sent);
    // The message names order 12 and holds nothing of the "ignored" account argument.
    EXPECT_EQ(*sent, (fake_tws::Fields{"4", "1", "12", ""}));

    session.fake.update([](FakeTwsScript& s) { s.cancel = fake_tws::CancelReaction::Refuse; });
    EXPECT_EQ(text_of(session.broker->cancel_order("", "13")),
              "config error: Failed to cancel order: TWS error 161: Order with id 13 cannot be cancelled.");

    session.fake.update([](FakeTwsScript& s) { s.cancel = fake_tws::CancelReaction::Silent; });
    auto silent = session.broker->cancel_order("", "14");
    ASSERT_FALSE(silent);
    // Silence until the deadline must come back as an error with this prefix; the reason that
    // follows is not pinned.
    EXPECT_NE(silent.error().text.find("Failed to cancel order: "), std::string::npos);
}

TEST(IbkrBroker, CancelOnADroppedConnectionIsAnError) {
    FakeTwsScript s;
    s.cancel = fake_tws::CancelReaction::Silent;
    Session session(s);
    std::optional<Result<std::string>> answer;
    // cancel_order blocks until the stream settles, so it runs on its own thread while this one
    // cuts the connection.
    std::thread t([&] { answer = session.broker->cancel_order("", "12"); });
    // Seeing the cancel arrive first makes sure the drop hits a call that is already waiting for
    // its answer, and not the sending of the request.
    ASSERT_TRUE(session.fake.wait_for_message("4", 2000ms));
    session.fake.drop_connections();
    // The other thread writes answer without a lock, so it may be read only after the join.
    t.join();
    ASSERT_TRUE(answer);
    EXPECT_FALSE(*answer);
}

TEST(IbkrBroker, InvalidOrderIdsAreRefused) {
    Session session;
    // The texts break different rules of parse_order_id: "2147483648" is one above INT32_MAX,
    // "+-1" has a second sign behind the one that is stripped, and spaces are not trimmed at
    // either end.
    for (auto id : {"", "abc", " 12", "12.0", "2147483648", "+-1", "12 "}) {
        EXPECT_EQ(text_of(session.broker->cancel_order("", id)), std::string("config error: Invalid order ID: ") + id);
    }
    // Both ends of the 32-bit range are themselves valid ids.
    EXPECT_EQ(parse_order_id("-2147483648"), INT32_MIN);
    EXPECT_EQ(parse_order_id("2147483647"), INT32_MAX);
}

TEST(IbkrBroker, SymbolSearch) {
    FakeTwsScript s;
    s.server_version = 177;
    s.symbols = std::vector<fake_tws::FakeDescription>{{1, "AAPL", "STK", "NASDAQ", "USD", {"OPT"}, "APPLE INC"},
                                                       {2, "AAPL", "CFD", "SMART", "USD", {}, ""}};
    Session session(s);
    auto matches = session.broker->search_symbol("AAP");
    ASSERT_TRUE(matches);
    ASSERT_EQ(matches->size(), 2u);
    EXPECT_EQ((*matches)[0].id, "1");
    EXPECT_EQ((*matches)[0].description, "APPLE INC");
    EXPECT_EQ((*matches)[1].instrument_type, "CFD");
    // The second row was scripted with an empty description, which must come out as an absent
    // value and not as an empty string.
    EXPECT_FALSE((*matches)[1].description);

    // An empty list is a success with no matches, while the TWS error scripted further down makes
    // the same call fail.
    session.fake.update([](FakeTwsScript& s) { s.symbols = std::vector<fake_tws::FakeDescription>{}; });
    auto none = session.broker->search_symbol("ZZZZ");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    session.fake.update([](FakeTwsScript& s) { s.symbols_error = 322; });
    auto failed = session.broker->search_symbol("AA");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text, "Symbol search failed: TWS error 322: Error processing request");
}

// Only the multiplier is set on the first contract, so the expected id 265598 and the description
// come from the defaults of FakeDetails. The second contract has id 9, so taking the wrong one
// would show.
TEST(IbkrBroker, InstrumentInfoUsesTheFirstContract) {
    FakeTwsScript s;
    fake_tws::FakeDetails first;
    first.multiplier = "100";
    fake_tws::FakeDetails second;
    second.con_id = 9;
    s.details = {first, second};
    Session session(s);
    auto info = session.broker->get_instrument_info("AAPL");
    ASSERT_TRUE(info) << info.error().display();
    EXPECT_EQ(info->id, "265598");
    EXPECT_EQ(info->description, "APPLE INC");
    EXPECT_EQ(info->price_increment, 0.01);
    EXPECT_EQ(info->multiplier, 100);
    EXPECT_EQ(info->trading_hours, "20240102:0400-20240102:2000; 20240103:CLOSED");
    // With no details scripted, the request itself succeeds with an empty list, and the broker
    // turns that into its own error text.
    session.fake.update([](FakeTwsScript& s) { s.details.clear(); });
    auto none = session.broker->get_instrument_info("NOPE");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text, "No contract found for NOPE");
}

TEST(IbkrBroker, PositionsAndOrdersThroughTheInterface) {
    FakeTwsScript s;
    s.positions = {{"DU111", 1, "AAPL", "100", "150"}};
    fake_tws::FakeOrder o;
    o.order_id = 5;
    // The order belongs to an account other than the session's "DU111", and get_orders must return
    // it all the same.
    o.account = "DU222";
    s.open_orders = {fake_tws::open_order_message(o, 177)};
    auto timings = fast_timings();
    timings.client.request = 300ms;
    Session session(s, timings);
    auto positions = session.broker->get_positions();
    ASSERT_TRUE(positions);
    EXPECT_EQ(positions->size(), 1u);
    auto orders = session.broker->get_orders();
    ASSERT_TRUE(orders);
    ASSERT_EQ(orders->size(), 1u);
    EXPECT_EQ((*orders)[0].account, "DU222");

    // A read cut short is an error, never an empty (flat) account.
    session.fake.update([](FakeTwsScript& s) { s.positions_end = false; });
    auto cut = session.broker->get_positions();
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().text.starts_with("Failed to fetch positions: "));
}

// Covers operations that answer without a request to TWS: two succeed without effect, and four
// refuse with a fixed text.
TEST(IbkrBroker, SimpleOperations) {
    Session session;
    EXPECT_EQ(session.broker->broker_name(), "ibkr");
    EXPECT_TRUE(session.broker->subscribe_quotes({"AAPL"}));
    EXPECT_TRUE(session.broker->request_order_history(0, 1));
    EXPECT_EQ(text_of(session.broker->close_position("P1", "AAPL")),
              "config error: Use close_symbol_position for AAPL instead");
    for (auto r : {session.broker->request_short_locate("AAPL", 100, "X"), session.broker->accept_short_locate("L"),
                   session.broker->decline_short_locate("L")}) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), "HTTP error: Short locate not supported");
    }
}

TEST(IbkrBroker, DisconnectReleasesTheClientOnce) {
    Session session;
    testing::internal::CaptureStderr();
    session.broker->disconnect();
    session.broker->disconnect();
    std::string err = testing::internal::GetCapturedStderr();
    // Matching the four lines as one run pins the order of the steps: the flag goes up before the
    // client is dropped, and the second call raises it again but finds the client gone.
    EXPECT_NE(err.find("[ibkr] disconnect: setting shutdown flag\n[ibkr] disconnect: client dropped, "
                       "subscriptions will unblock\n[ibkr] disconnect: setting shutdown flag\n[ibkr] disconnect: "
                       "client already gone\n"),
              std::string::npos)
        << err;
    // The connection closes only when the last handle on the client is released, so this shows
    // that none was left behind.
    EXPECT_TRUE(session.fake.wait_for_closed(1, 2000ms));
    for (auto r : {session.broker->get_positions().error(), session.broker->get_orders().error(),
                   session.broker->search_symbol("A").error(), session.broker->get_instrument_info("A").error()}) {
        EXPECT_EQ(r.text, "IBKR client disconnected");
    }
    EXPECT_EQ(text_of(session.broker->cancel_order("", "1")), "config error: IBKR client disconnected");
    // Switching accounts needs no client, so it still succeeds after disconnect.
    EXPECT_TRUE(session.broker->switch_account("DU222"));
}

}  // namespace
}  // namespace qmx::ibkr
