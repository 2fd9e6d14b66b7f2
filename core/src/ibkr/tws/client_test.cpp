#include "ibkr/tws/client.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <algorithm>
#include <thread>
#include <sys/socket.h>
#include <unistd.h>

#include "ibkr/tws/messages.hpp"
#include "testing/closed_port.hpp"
#include "testing/fake_tws/fake_tws.hpp"

namespace qmx::tws {
namespace {

using namespace std::chrono_literals;
using fake_tws::FakeTws;
using fake_tws::FakeTwsScript;

ClientTimings fast() {
    ClientTimings t;
    t.connect = 2000ms;
    t.handshake = 2000ms;
    t.request = 2000ms;
    t.cancel = 500ms;
    t.symbol_search_gap = 0ms;
    return t;
}

std::shared_ptr<TwsClient> connect_to(const FakeTws& fake, int client_id = 7, ClientTimings t = fast()) {
    auto c = TwsClient::connect(fake.address(), client_id, t);
    EXPECT_TRUE(c) << (c ? "" : c.error().text);
    return c ? *c : nullptr;
}

StockOrder limit_buy() { return {"AAPL", Side::Buy, 100, OrderKind::Limit, 150.25, OrderTif::Day, "DU111"}; }

// One version on each side of every server-version gate the client knows,
// with the placeOrder field count TWS reads at it.
struct GateVersion {
    int version;
    size_t place_order_fields;
};
const std::vector<GateVersion> GATE_VERSIONS = {
    {145, 108}, {147, 108}, {148, 109}, {150, 109}, {151, 110}, {152, 110}, {153, 110}, {157, 110},
    {158, 111}, {159, 111}, {160, 112}, {161, 112}, {162, 113}, {163, 113}, {164, 113}, {165, 113},
    {166, 114}, {168, 114}, {169, 115}, {170, 115}, {175, 115}, {176, 115}, {177, 114},
};

// The agreed version decides the layouts; every gate of the range works.
TEST(TwsClient, HandshakeAgreesOnTheServerVersionAndListsAccounts) {
    for (auto [version, unused] : GATE_VERSIONS) {
        FakeTwsScript s;
        s.server_version = version;
        FakeTws fake(s);
        auto client = connect_to(fake);
        ASSERT_TRUE(client);
        EXPECT_EQ(client->server_version(), version);
        auto accounts = client->managed_accounts();
        ASSERT_TRUE(accounts);
        EXPECT_EQ(*accounts, (std::vector<std::string>{"DU111", "DU222"}));
        EXPECT_TRUE(fake.fixture_errors().empty());
    }
}

TEST(TwsClient, HandshakeFailuresAreClearErrors) {
    struct Case {
        const char* name;
        std::function<void(FakeTwsScript&)> script;
        std::string expected;
    };
    std::vector<Case> cases = {
        {"silent server", [](FakeTwsScript& s) { s.never_answer = true; }, "did not complete the API handshake"},
        {"no nextValidId", [](FakeTwsScript& s) { s.hold_after_version = true; }, "did not complete"},
        {"duplicate client id", [](FakeTwsScript& s) { s.duplicate_client_id = true; },
         "TWS error 326: Unable to connect as the client id is already in use"},
        {"too old", [](FakeTwsScript& s) { s.answer_version = 140; }, "server version 140 is too old"},
        {"redirect", [](FakeTwsScript& s) { s.answer_version = -1; }, "redirected"},
    };
    ClientTimings t = fast();
    t.handshake = 300ms;
    for (const auto& c : cases) {
        FakeTwsScript s;
        c.script(s);
        FakeTws fake(s);
        auto r = TwsClient::connect(fake.address(), 1, t);
        ASSERT_FALSE(r) << c.name;
        EXPECT_NE(r.error().text.find(c.expected), std::string::npos) << c.name << ": " << r.error().text;
    }
    // A duplicate client id closes the socket: the text says "connection reset".
    FakeTwsScript dup;
    dup.duplicate_client_id = true;
    FakeTws fake(dup);
    auto r = TwsClient::connect(fake.address(), 1, t);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text.find("connection reset"), std::string::npos) << r.error().text;
}

// A redirect names the peer's address in the error: unreadable bytes become
// U+FFFD, so the text the page shows is always UTF-8.
TEST(TwsClient, ARedirectsAddressIsReadAsUtf8) {
    struct Case {
        std::string address;
        std::string shown;
    };
    for (const Case& c :
         {Case{"gw.example:4001", "gw.example:4001"}, Case{"h\xf6st:4001", "h\xef\xbf\xbdst:4001"},  // Latin-1
          Case{"h\xc3\xb6st:4001", "h\xc3\xb6st:4001"},                                              // UTF-8 stays
          Case{"host\xe2\x82", "host\xef\xbf\xbd\xef\xbf\xbd"}}) {  // cut inside a character
        FakeTwsScript s;
        s.answer_version = -1;
        s.connection_time = c.address;
        FakeTws fake(s);
        auto r = TwsClient::connect(fake.address(), 1, fast());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, "TWS redirected the connection to " + c.shown + ", which is not followed");
    }
}

TEST(TwsClient, ConnectionRefusedCarriesTheSystemText) {
    auto r = TwsClient::connect("127.0.0.1:" + std::to_string(qmx::test::closed_port()), 1, fast());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "Connection refused");
    EXPECT_FALSE(TwsClient::connect("no-port-here", 1, fast()));
}

// Frames split into single bytes must decode exactly like whole ones.
TEST(TwsClient, ReadsFramesWrittenOneByteAtATime) {
    FakeTwsScript s;
    s.byte_by_byte = true;
    s.positions = {{"DU111", 1, "AAPL", "10", "1.5"}, {"DU111", 2, "MSFT", "-5", "300"}};
    FakeTws fake(s);
    auto client = connect_to(fake);
    ASSERT_TRUE(client);
    auto stream = client->positions();
    ASSERT_TRUE(stream);
    std::vector<PositionRow> rows;
    while (auto r = stream->next()) rows.push_back(*r);
    EXPECT_TRUE(stream->completed());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].symbol, "MSFT");
    EXPECT_EQ(rows[1].position, -5.0);
    EXPECT_EQ(rows[1].avg_cost, 300.0);
}

// The field list of a placed order, as TWS reads it at each version.
TEST(TwsClient, PlacedOrderHasTheFieldsOfItsVersion) {
    for (auto [version, count] : GATE_VERSIONS) {
        FakeTwsScript s;
        s.server_version = version;
        s.next_valid_id = 40;
        FakeTws fake(s);
        auto client = connect_to(fake);
        ASSERT_TRUE(client);
        auto id = client->place_order(limit_buy());
        ASSERT_TRUE(id);
        EXPECT_EQ(*id, 40);
        auto cancel = client->cancel_order(40);
        ASSERT_TRUE(cancel);
        auto c = fake.wait_for_message("4", 2000ms);
        ASSERT_TRUE(c);
        EXPECT_EQ(c->size(), version >= 169 ? 4u : 3u) << version;
        auto f = fake.wait_for_message("3", 2000ms);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->size(), count) << version;
        EXPECT_EQ((*f)[1], "40");
        EXPECT_EQ((*f)[3], "AAPL");
        EXPECT_EQ((*f)[4], "STK");
        EXPECT_EQ((*f)[9], "SMART");
        EXPECT_EQ((*f)[11], "USD");
        EXPECT_EQ((*f)[16], "BUY");
        EXPECT_EQ((*f)[17], "100");
        EXPECT_EQ((*f)[18], "LMT");
        EXPECT_EQ((*f)[19], "150.25");
        EXPECT_EQ((*f)[21], "DAY");
        EXPECT_EQ((*f)[23], "DU111");
        EXPECT_EQ((*f)[27], "1");  // transmit
    }
}

TEST(TwsClient, MarketOrderSendsNoLimitPrice) {
    FakeTws fake;
    auto client = connect_to(fake);
    ASSERT_TRUE(client);
    ASSERT_TRUE(
        client->place_order({"AAPL", Side::Sell, 0.5, OrderKind::Market, std::nullopt, OrderTif::Ioc, "DU111"}));
    auto f = fake.wait_for_message("3", 2000ms);
    ASSERT_TRUE(f);
    EXPECT_EQ((*f)[16], "SELL");
    EXPECT_EQ((*f)[17], "0.5");
    EXPECT_EQ((*f)[18], "MKT");
    EXPECT_EQ((*f)[19], "");
}

// A NUL inside a symbol would shift every later field of the order.
TEST(TwsClient, RefusesAnOrderWithControlCharacters) {
    FakeTws fake;
    auto client = connect_to(fake);
    ASSERT_TRUE(client);
    auto order = limit_buy();
    order.symbol = std::string("AA\0PL", 5);
    auto r = client->place_order(order);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text.find("Invalid symbol in string"), std::string::npos);
    EXPECT_FALSE(fake.wait_for_message("3", 200ms));
}

size_t frames_of(const FakeTws& fake, const std::string& id) {
    size_t n = 0;
    for (const auto& r : fake.received()) n += !r.fields.empty() && r.fields[0] == id;
    return n;
}

// A message longer than one frame can carry is refused before a byte of it
// is written (TWS would drop the link on its length alone), and the link
// carries the next order. A message of exactly one frame still goes out.
TEST(TwsClient, MessageTooLongForOneFrameIsRefusedBeforeAnythingIsWritten) {
    FakeTwsScript s;
    s.place = fake_tws::PlaceReaction::Silent;  // no echo of a frame-sized symbol
    s.details = {fake_tws::FakeDetails{}};
    FakeTws fake(s);
    auto client = connect_to(fake);
    ASSERT_TRUE(client);
    StockOrder bare = limit_buy();
    bare.symbol.clear();
    // Every order id here has one digit, so this symbol fills the frame exactly.
    const size_t filling = MAX_FRAME_LENGTH - place_order_message(1, bare, client->server_version()).payload().size();
    const std::string huge(size_t{17} << 20, 'A');
    auto order_with = [](std::string symbol) {
        StockOrder o = limit_buy();
        o.symbol = std::move(symbol);
        return o;
    };
    struct Case {
        const char* name;
        const char* message;
        std::function<std::optional<std::string>(TwsClient&)> send;  // the error, if any
    };
    auto error_of = [](const auto& r) { return r ? std::nullopt : std::optional(r.error().text); };
    std::vector<Case> cases = {
        {"order one byte over", "3",
         [&](TwsClient& c) { return error_of(c.place_order(order_with(std::string(filling + 1, 'A')))); }},
        {"order symbol of 17 MiB", "3", [&](TwsClient& c) { return error_of(c.place_order(order_with(huge))); }},
        {"contract details", "9", [&](TwsClient& c) { return error_of(c.contract_details(huge)); }},
        {"symbol search", "81", [&](TwsClient& c) { return error_of(c.matching_symbols(huge)); }},
    };
    for (const auto& c : cases) {
        const size_t kind_before = frames_of(fake, c.message);
        const size_t orders_before = frames_of(fake, "3");
        auto error = c.send(*client);
        ASSERT_TRUE(error) << c.name;
        EXPECT_NE(error->find("message too long for TWS"), std::string::npos) << c.name << ": " << *error;
        // The link is up: the next order is the next frame TWS reads.
        auto id = client->place_order(limit_buy());
        ASSERT_TRUE(id) << c.name << ": " << id.error().text;
        auto sent = fake.wait_for_message("3", 2000ms, orders_before);
        ASSERT_TRUE(sent) << c.name;
        EXPECT_EQ((*sent)[1], std::to_string(*id)) << c.name;
        EXPECT_EQ((*sent)[3], "AAPL") << c.name;
        EXPECT_EQ(frames_of(fake, c.message), kind_before + (c.message == std::string("3") ? 1 : 0)) << c.name;
        EXPECT_TRUE(client->connected()) << c.name;
    }
    const size_t orders_before = frames_of(fake, "3");
    auto exact = client->place_order(order_with(std::string(filling, 'A')));
    ASSERT_TRUE(exact) << exact.error().text;
    auto whole = fake.wait_for_message("3", 5000ms, orders_before);
    ASSERT_TRUE(whole);
    EXPECT_EQ((*whole)[3].size(), filling);
    ASSERT_TRUE(client->place_order(limit_buy()));
    EXPECT_TRUE(fake.fixture_errors().empty());
    EXPECT_TRUE(client->connected());
}

// TWS answers 103 "Duplicate order ID" for an id at or below one it has seen.
TEST(TwsClient, OrderIdsStayAboveEveryIdSeen) {
    FakeTwsScript s;
    s.next_valid_id = 5;
    fake_tws::FakeOrder other;
    other.order_id = 90;
    other.client_id = 3;
    s.open_orders = {fake_tws::open_order_message(other, 177)};
    FakeTws fake(s);
    auto client = connect_to(fake);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->place_order(limit_buy()).value_or(-1), 5);
    EXPECT_EQ(client->place_order(limit_buy()).value_or(-1), 6);
    auto orders = client->all_open_orders();
    ASSERT_TRUE(orders);
    while (orders->next()) {
    }
    EXPECT_TRUE(orders->completed());
    EXPECT_EQ(client->place_order(limit_buy()).value_or(-1), 91);
    EXPECT_EQ(client->place_order(limit_buy()).value_or(-1), 92);
}

// TWS numbers requests and orders in one space; who issued an id decides
// where its error goes, so an order's refusal never ends a subscription.
TEST(TwsClient, OrderErrorsNeverEndALiveRequest) {
    FakeTwsScript s;
    s.next_valid_id = 1'000'000'000;
    s.place = fake_tws::PlaceReaction::Error;
    s.place_error_code = 201;
    FakeTws fake(s);
    auto client = connect_to(fake);
    ASSERT_TRUE(client);
    auto updates = client->order_updates();
    ASSERT_TRUE(updates);
    auto pnl = client->pnl("DU111", "");
    ASSERT_TRUE(pnl);
    auto id = client->place_order(limit_buy());
    ASSERT_TRUE(id);
    EXPECT_GE(*id, 1'000'000'000);
    std::optional<OrderUpdate> update;
    ASSERT_EQ(updates->wait_next(2000ms, update), WaitResult::Item);
    auto* refusal = std::get_if<OrderRefusal>(&*update);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->order_id, *id);
    EXPECT_EQ(refusal->notice.code, 201);
    EXPECT_EQ(refusal->order.symbol, "AAPL");
    fake.push_pnl({"1", "2", "3"});
    auto p = pnl->next();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->daily, 1.0);
}

// TWS refuses more than 50 messages a second; the client holds back.
TEST(TwsClient, PacesOutgoingMessages) {
    FakeTws fake;
    ClientTimings t = fast();
    t.messages_per_second = 20;
    auto client = connect_to(fake, 7, t);
    ASSERT_TRUE(client);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 25; ++i) ASSERT_TRUE(client->place_order(limit_buy()));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
}

// The most frames that arrived within one second of each other. A busiest
// window can always be slid to start at an arrival, so these are all the
// windows there are to check.
size_t busiest_second(const std::vector<fake_tws::ReceivedFrame>& frames) {
    std::vector<std::chrono::system_clock::time_point> at;
    for (const auto& f : frames) at.push_back(f.arrived);
    std::sort(at.begin(), at.end());
    size_t most = 0;
    for (size_t first = 0, end = 0; first < at.size(); ++first) {
        while (end < at.size() && at[end] - at[first] < 1s) ++end;
        most = std::max(most, end - first);
    }
    return most;
}

// At the default pace TWS sees at most its 50 messages in every rolling
// second, counted where TWS counts them: on arrival, all kinds together,
// with orders, cancels and requests going out from several threads at once.
TEST(TwsClient, DefaultPaceKeepsEverySecondAtTheFakeWithinFifty) {
    constexpr size_t TWS_LIMIT = 50;
    FakeTwsScript s;
    s.summary = {{"DU111", "NetLiquidation", "100", "USD"}};
    s.details = {fake_tws::FakeDetails{}};
    FakeTws fake(s);
    ClientTimings t = fast();
    ASSERT_EQ(t.messages_per_second, ClientTimings{}.messages_per_second);
    auto client = connect_to(fake, 7, t);
    ASSERT_TRUE(client);
    constexpr int ORDERS = 40, CANCELS = 30, REQUEST_ROUNDS = 15;
    std::vector<std::thread> senders;
    senders.emplace_back([&] {
        for (int i = 0; i < ORDERS; ++i) EXPECT_TRUE(client->place_order(limit_buy()));
    });
    senders.emplace_back([&] {
        for (int i = 1; i <= CANCELS; ++i) EXPECT_TRUE(client->cancel_order(i));
    });
    senders.emplace_back([&] {
        for (int i = 0; i < REQUEST_ROUNDS; ++i) {
            EXPECT_TRUE(client->contract_details("AAPL"));
            EXPECT_TRUE(client->account_summary("All", "NetLiquidation"));  // request, then its cancel
            EXPECT_TRUE(client->pnl("DU111", ""));                          // request, then its cancel
        }
    });
    for (auto& sender : senders) sender.join();
    const std::vector<std::pair<std::string, int>> kinds = {
        {"3", ORDERS},          {"4", CANCELS},         {"9", REQUEST_ROUNDS}, {"62", REQUEST_ROUNDS},
        {"63", REQUEST_ROUNDS}, {"92", REQUEST_ROUNDS}, {"93", REQUEST_ROUNDS}};
    for (const auto& [id, count] : kinds) ASSERT_TRUE(fake.wait_for_message(id, 5000ms, count - 1)) << id;
    auto frames = fake.received();
    ASSERT_EQ(frames.size(), static_cast<size_t>(1 + ORDERS + CANCELS + REQUEST_ROUNDS * 5));  // startApi first
    EXPECT_LE(busiest_second(frames), TWS_LIMIT);
    EXPECT_TRUE(fake.fixture_errors().empty());
}

TEST(TwsClient, DroppedConnectionEndsOpenStreamsAsFailures) {
    FakeTwsScript s;
    s.positions_end = false;
    FakeTws fake(s);
    auto client = connect_to(fake);
    ASSERT_TRUE(client);
    auto pnl = client->pnl("DU111", "");
    ASSERT_TRUE(pnl);
    auto positions = client->positions();
    ASSERT_TRUE(positions);
    ASSERT_TRUE(fake.wait_for_message("61", 2000ms));
    fake.drop_connections();
    EXPECT_FALSE(pnl->next());
    EXPECT_FALSE(pnl->completed());
    EXPECT_FALSE(positions->next());
    EXPECT_FALSE(positions->completed());
    EXPECT_NE(positions->failure_text(), "");
    EXPECT_FALSE(client->place_order(limit_buy()) && client->managed_accounts());
}

// Once TWS has closed the connection an order must not be reported as sent:
// the socket still takes one write after the peer's close.
TEST(TwsClient, OrderAfterTheConnectionEndedIsAnError) {
    FakeTws fake;
    auto client = connect_to(fake);
    ASSERT_TRUE(client);
    auto pnl = client->pnl("DU111", "");
    ASSERT_TRUE(pnl);
    fake.drop_connections();
    EXPECT_FALSE(pnl->next());  // the reader has seen the end
    auto placed = client->place_order(limit_buy());
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error().text, "connection to TWS closed");
    EXPECT_FALSE(client->cancel_order(5));
}

// A send that times out half-way leaves part of a frame on the wire, and TWS
// would read the next frame as the rest of it: the connection must end.
TEST(TwsClient, SendThatTimesOutEndsTheConnection) {
    FakeTwsScript s;
    s.stop_reading = true;
    FakeTws fake(s);
    auto t = fast();
    t.request = 200ms;  // also the socket's send time-out
    t.messages_per_second = 100000;
    auto client = connect_to(fake, 7, t);
    ASSERT_TRUE(client);
    auto pnl = client->pnl("DU111", "");
    ASSERT_TRUE(pnl);
    StockOrder big = limit_buy();
    big.symbol.assign(size_t{1} << 20, 'A');
    bool failed = false;
    for (int i = 0; i < 256 && !failed; ++i) failed = !client->place_order(big);
    ASSERT_TRUE(failed);
    std::optional<PnlUpdate> update;
    EXPECT_EQ(pnl->wait_next(2000ms, update), WaitResult::Over);
    EXPECT_FALSE(client->place_order(limit_buy()));
}

// Streams do not keep the connection: the last client handle ends it.
TEST(TwsClient, ReleasingTheClientEndsItsStreams) {
    FakeTws fake;
    auto client = connect_to(fake);
    ASSERT_TRUE(client);
    auto pnl = client->pnl("DU111", "");
    ASSERT_TRUE(pnl);
    auto updates = client->order_updates();
    ASSERT_TRUE(updates);
    client.reset();
    EXPECT_FALSE(pnl->next());
    EXPECT_FALSE(updates->try_next());
    EXPECT_TRUE(fake.wait_for_closed(1, 2000ms));
}

TEST(TwsClient, ReleasedSubscriptionsAreCancelled) {
    FakeTwsScript s;
    s.summary = {{"DU111", "NetLiquidation", "100", "USD"}};
    FakeTws fake(s);
    auto client = connect_to(fake);
    ASSERT_TRUE(client);
    {
        auto summary = client->account_summary("All", "NetLiquidation");
        ASSERT_TRUE(summary);
        auto row = summary->next();
        ASSERT_TRUE(row);
        EXPECT_EQ(row->value, "100");
        EXPECT_FALSE(summary->next());
        EXPECT_TRUE(summary->completed());
    }
    auto cancel = fake.wait_for_message("63", 2000ms);
    ASSERT_TRUE(cancel);
    {
        auto pnl = client->pnl("DU111", "");
        ASSERT_TRUE(pnl);
    }
    auto pnl_cancel = fake.wait_for_message("93", 2000ms);
    ASSERT_TRUE(pnl_cancel);
}

// Only one positions read may be open: TWS gives its rows no request id.
TEST(TwsClient, SecondPositionsReadWaitsForTheFirst) {
    FakeTwsScript s;
    s.positions = {{"DU111", 1, "AAPL", "10", "1.5"}};
    FakeTws fake(s);
    auto client = connect_to(fake);
    ASSERT_TRUE(client);
    auto first = client->positions();
    ASSERT_TRUE(first);
    std::optional<Result<AnswerStream<PositionRow>>> second;
    std::thread t([&] { second = client->positions(); });
    ASSERT_TRUE(first->next());
    EXPECT_FALSE(first->next());
    EXPECT_TRUE(first->completed());
    t.join();
    ASSERT_TRUE(second && *second);
    ASSERT_TRUE((**second).next());
    EXPECT_FALSE((**second).next());
    EXPECT_TRUE((**second).completed());
}

TEST(TwsClient, ConnectionClosedMidHandshakeSaysConnectionReset) {
    FakeTwsScript s;
    s.close_after_frames = 2;  // the version and managedAccounts, no nextValidId
    FakeTws fake(s);
    auto r = TwsClient::connect(fake.address(), 1, fast());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text.find("connection reset"), std::string::npos) << r.error().text;
}

// A late row after positionEnd must not leak into the next read.
// Disabled: racy. A position sent after positionEnd can still be in flight when
// the next read opens its route, and TWS tags position rows with no request id;
// telling them apart needs a round-trip fence before each read (to be built).
TEST(TwsClient, LatePositionUpdateIsNotPartOfTheNextRead) {
    FakeTwsScript s;
    s.positions = {{"DU111", 1, "AAPL", "10", "1.5"}};
    s.late_position = fake_tws::FakePosition{"DU111", 2, "LATE", "1", "1"};
    FakeTws fake(s);
    auto client = connect_to(fake);
    ASSERT_TRUE(client);
    for (int round = 0; round < 2; ++round) {
        auto stream = client->positions();
        ASSERT_TRUE(stream);
        std::vector<std::string> symbols;
        while (auto r = stream->next()) symbols.push_back(r->symbol);
        EXPECT_TRUE(stream->completed());
        EXPECT_EQ(symbols, std::vector<std::string>{"AAPL"});
    }
}

TEST(TwsClient, MatchingSymbolRequestsAreSpacedOut) {
    FakeTws fake;
    ClientTimings t = fast();
    t.symbol_search_gap = 300ms;
    auto client = connect_to(fake, 7, t);
    ASSERT_TRUE(client);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) {
        auto stream = client->matching_symbols("A");
        ASSERT_TRUE(stream);
        EXPECT_TRUE(stream->next());
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, 590ms);
}

TEST(TwsClient, RequestWithoutAnswerTimesOut) {
    FakeTwsScript s;
    s.symbols.reset();  // silence
    FakeTws fake(s);
    ClientTimings t = fast();
    t.request = 200ms;
    auto client = connect_to(fake, 7, t);
    ASSERT_TRUE(client);
    auto stream = client->matching_symbols("AA");
    ASSERT_TRUE(stream);
    EXPECT_FALSE(stream->next());
    EXPECT_NE(stream->failure_text().find("in time"), std::string::npos);
}

TEST(TwsClient, ContractDetailsAtEveryGate) {
    for (auto [version, unused] : GATE_VERSIONS) {
        FakeTwsScript s;
        s.server_version = version;
        fake_tws::FakeDetails d;
        d.long_name = "Soci\\u00e9t\\u00e9";
        s.details = {d, d};
        FakeTws fake(s);
        auto client = connect_to(fake);
        ASSERT_TRUE(client);
        auto details = client->contract_details("AAPL");
        ASSERT_TRUE(details) << details.error().text;
        ASSERT_EQ(details->size(), 2u);
        EXPECT_EQ((*details)[0].con_id, 265598);
        EXPECT_EQ((*details)[0].min_tick, 0.01);
        // Escapes are decoded from 153; before it the text arrives as sent.
        EXPECT_EQ((*details)[0].long_name, version >= 153 ? "Société" : "Soci\\u00e9t\\u00e9") << version;
        EXPECT_EQ((*details)[0].trading_hours.size(), 2u);
        auto f = fake.wait_for_message("9", 2000ms);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->size(), version >= 176 ? 19u : 18u);
        fake.update([](FakeTwsScript& s) { s.details.clear(); });
        auto none = client->contract_details("NOPE");
        ASSERT_TRUE(none);
        EXPECT_TRUE(none->empty());
    }
}

TEST(TwsClient, OpenOrderDecodesAtEveryGate) {
    for (auto [version, unused] : GATE_VERSIONS) {
        FakeTwsScript s;
        s.server_version = version;
        fake_tws::FakeOrder o;
        o.order_id = 12;
        o.action = "SSHORT";
        o.order_type = "STP LMT";
        o.tif = "GTD";
        o.status = "PreSubmitted";
        s.open_orders = {fake_tws::open_order_message(o, version)};
        if (version == 177 || version == 163) {
            EXPECT_EQ(s.open_orders[0].size(), version == 177 ? 127u : 123u);
        }
        FakeTws fake(s);
        auto client = connect_to(fake);
        ASSERT_TRUE(client);
        auto stream = client->all_open_orders();
        ASSERT_TRUE(stream);
        auto item = stream->next();
        ASSERT_TRUE(item);
        auto* report = std::get_if<OpenOrderReport>(&*item);
        ASSERT_TRUE(report);
        EXPECT_EQ(report->order_id, 12);
        EXPECT_EQ(report->symbol, "AAPL");
        EXPECT_EQ(report->action, "SSHORT");
        EXPECT_EQ(report->order_type, "STP LMT");
        EXPECT_EQ(report->limit_price, 150.25);
        EXPECT_EQ(report->tif, "GTD");
        EXPECT_EQ(report->account, "DU111");
        EXPECT_EQ(report->status, "PreSubmitted");
        EXPECT_FALSE(stream->next());
        EXPECT_TRUE(stream->completed());
    }
}

}  // namespace
}  // namespace qmx::tws
