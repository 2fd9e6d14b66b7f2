/*
 * Runs ibkr_connect against a scripted fake TWS, or a closed local port, and checks both the
 * returned session and the messages the fake received. The cases follow the connect's own order:
 * error hints and client ids, account choice, the live guard, the first picture, and the release
 * of streams. Tests share the process-wide connect counter, so expected client ids are worked out
 * from its value just before each connect. Sessions that open are ended by a disconnect, except
 * where releasing them is the thing tested.
 */
#include "ibkr/connect.hpp"

#include <gtest/gtest.h>

#include "ibkr/test_support.hpp"
#include "ibkr/tws/wire.hpp"
#include "testing/closed_port.hpp"

namespace qmx::ibkr {
namespace {

using fake_tws::FakeTws;
using fake_tws::FakeTwsScript;
using namespace test;

// Field 2 of message 71 is the client id the fake was given. If the message does not arrive within
// two seconds the result is empty, which fails the caller's comparison instead of reading an
// absent message.
std::string client_id_seen(const FakeTws& fake) {
    auto start = fake.wait_for_message("71", 2000ms);
    return start ? (*start)[2] : "";
}

TEST(IbkrConnect, HintsFollowTheErrorText) {
    const std::string rejected =
        " \xE2\x80\x94 TWS/Gateway may have rejected the connection (duplicate client_id, or handshake failed). "
        "Check that TWS is running and API connections are enabled.";
    const std::string not_running = " \xE2\x80\x94 is TWS/Gateway running and accepting API connections?";
    EXPECT_EQ(connect_hint("failed to fill whole buffer"), rejected);
    EXPECT_EQ(connect_hint("x connection reset y"), rejected);
    EXPECT_EQ(connect_hint("Connection refused"), not_running);
    EXPECT_EQ(connect_hint("No connection"), not_running);
    // Both kinds of phrase are present here; the rejected hint wins because its phrases are looked
    // for first.
    EXPECT_EQ(connect_hint("fill whole buffer, Connection refused"), rejected);
    // The lower-case "c" matches none of the phrases, so no hint is added.
    EXPECT_EQ(connect_hint("connection refused"), "");
}

// No two connects of one process present TWS with the same client id.
TEST(IbkrConnect, ClientIdIsBasePlusEarlierConnects) {
    FakeTws fake;
    Config refused = config_for(fake);
    // Nothing listens on this port, so the connect fails, but only after it has taken its number
    // from the counter.
    refused.broker.gateway_address = "127.0.0.1:" + std::to_string(qmx::test::closed_port());
    refused.broker.client_id = 7;
    // Other tests in the same process may already have advanced the counter, so its current value
    // is read, not assumed to be zero.
    uint32_t before = CONNECT_COUNTER.load();
    auto failed = ibkr_connect(refused, fast_timings());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "config error: Failed to connect to TWS/Gateway at " +
                                            *refused.broker.gateway_address +
                                            " (client_id=" + std::to_string(7 + before) +
                                            "): Connection refused \xE2\x80\x94 is TWS/Gateway running and "
                                            "accepting API connections?");
    Config good = config_for(fake);
    good.broker.client_id = 7;
    auto session = ibkr_connect(good, fast_timings());
    ASSERT_TRUE(session) << session.error().display();
    // The refused attempt used up one number: if the counter stood at 0, it went out as 7 and this
    // one must be 8.
    EXPECT_EQ(client_id_seen(fake), std::to_string(7 + before + 1));
    session->broker->disconnect();
}

// Never dials the real default port: a gateway may be running there.
TEST(IbkrConnect, DefaultClientIdIs2001) {
    EXPECT_EQ(IBKR_DEFAULT_GATEWAY_ADDRESS, "127.0.0.1:4002");
    Config c;
    c.broker.broker_type = BrokerType::Ibkr;
    c.broker.gateway_address = "127.0.0.1:" + std::to_string(qmx::test::closed_port());
    // The client id is left unset in the config, so the expected text is 2001 plus the count so
    // far, for example 2004 after three earlier connects.
    uint32_t before = CONNECT_COUNTER.load();
    auto r = ibkr_connect(c, fast_timings());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with("Failed to connect to TWS/Gateway at " + *c.broker.gateway_address +
                                           " (client_id=" + std::to_string(2001 + before) + "): "))
        << r.error().text;
}

TEST(IbkrConnect, DuplicateClientIdGetsTheRejectedHint) {
    FakeTwsScript s;
    s.duplicate_client_id = true;
    FakeTws fake(s);
    auto r = ibkr_connect(config_for(fake), fast_timings());
    ASSERT_FALSE(r);
    // The error number TWS gives for a client id already in use must survive in the text, next to
    // the hint that connect_hint picks from that text.
    EXPECT_NE(r.error().text.find("326"), std::string::npos);
    EXPECT_NE(r.error().text.find("may have rejected the connection"), std::string::npos) << r.error().text;
}

TEST(IbkrConnect, AccountChoice) {
    FakeTws fake;
    {
        // No account is named here, so the first one the fake lists, DU111, is chosen, while both
        // still appear among the available accounts.
        auto s = ibkr_connect(config_for(fake), fast_timings());
        ASSERT_TRUE(s);
        EXPECT_EQ(s->initial_state.current_account_id(), "DU111");
        ASSERT_EQ(s->initial_state.accounts.size(), 2u);
        EXPECT_EQ(s->initial_state.accounts[1].id, "DU222");
        s->broker->disconnect();
    }
    {
        // Naming the second account overrides the default of the first in the list.
        auto s = ibkr_connect(config_for(fake, "DU222"), fast_timings());
        ASSERT_TRUE(s);
        EXPECT_EQ(s->initial_state.current_account_id(), "DU222");
        s->broker->disconnect();
    }
    // A configured account TWS does not list fails the connect, naming it.
    auto missing = ibkr_connect(config_for(fake, "DU999"), fast_timings());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, CoreError::Kind::Config);
    EXPECT_EQ(missing.error().text, "Account DU999 is not among the accounts TWS manages for this login: DU111, DU222");
}

// A login with very many accounts still answers a bounded text.
TEST(IbkrConnect, AMissingAccountAmongVeryManyAnswersABoundedText) {
    FakeTwsScript s;
    s.accounts.clear();
    // Joined, these ids run to 100,000 × 9 characters plus 99,999 separators of two, or 1,099,998
    // characters, which the error text must cut down.
    for (int i = 0; i < 100'000; ++i) s.accounts.push_back("DU" + std::to_string(1'000'000 + i));
    FakeTws fake(s);
    auto missing = ibkr_connect(config_for(fake, "DU999"), fast_timings());
    ASSERT_FALSE(missing);
    const std::string& text = missing.error().text;
    const std::string head = "Account DU999 is not among the accounts TWS manages for this login: ";
    ASSERT_TRUE(text.starts_with(head + "DU1000000, DU1000001, ")) << text.substr(0, 200);
    // The ids are plain ASCII, so bytes equal characters: the list is cut at the limit exactly and
    // then followed by the three-byte ellipsis.
    EXPECT_EQ(text.size() - head.size(), tws::MAX_BROKER_TEXT_CHARS + std::string_view("\xE2\x80\xA6").size());
    EXPECT_TRUE(text.ends_with("\xE2\x80\xA6"));
}

TEST(IbkrConnect, LiveAccountGuard) {
    FakeTwsScript s;
    // The live account comes first, so a config that names no account picks U999 and meets the
    // guard.
    s.accounts = {"U999", "DU111"};
    FakeTws fake(s);
    auto refused = ibkr_connect(config_for(fake), fast_timings());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), CoreError::live_account_guard("U999", false));
    // The failed connect released its connection.
    EXPECT_TRUE(fake.wait_for_closed(1, 2000ms));

    // The guard looks at the chosen account only; a live account elsewhere in the login does not
    // block a paper one.
    auto paper = ibkr_connect(config_for(fake, "DU111"), fast_timings());
    ASSERT_TRUE(paper);
    paper->broker->disconnect();

    Config live = config_for(fake);
    // With allow_live set, the same default choice of U999 goes through.
    live.account.allow_live = true;
    auto allowed = ibkr_connect(live, fast_timings());
    ASSERT_TRUE(allowed);
    EXPECT_EQ(allowed->initial_state.current_account_id(), "U999");
    allowed->broker->disconnect();
}

TEST(IbkrConnect, NoManagedAccounts) {
    FakeTwsScript s;
    // An empty list has to be caught before the connect takes its first element as the default
    // account.
    s.accounts.clear();
    FakeTws fake(s);
    auto r = ibkr_connect(config_for(fake), fast_timings());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "No managed accounts returned by TWS");
}

TEST(IbkrConnect, InitialPictureHoldsPositionsOrdersAndMetrics) {
    FakeTwsScript s;
    // The second row belongs to another account and must not reach the picture, which is why one
    // position is expected below.
    s.positions = {{"DU111", 1, "AAPL", "100", "150"}, {"DU222", 2, "MSFT", "5", "300"}};
    fake_tws::FakeOrder o;
    o.order_id = 3;
    s.open_orders = {fake_tws::open_order_message(o, 177)};
    s.summary = {{"DU111", "NetLiquidation", "1000", "USD"}};
    FakeTws fake(s);
    auto session = ibkr_connect(config_for(fake), fast_timings());
    ASSERT_TRUE(session);
    const AppState& st = session->initial_state;
    ASSERT_EQ(st.positions.size(), 1u);
    EXPECT_EQ(st.positions[0].symbol, "AAPL");
    ASSERT_EQ(st.orders.size(), 1u);
    // The numeric order id 3 becomes text in the trading record.
    EXPECT_EQ(st.orders[0].order_id, "3");
    ASSERT_TRUE(st.metrics);
    EXPECT_EQ(st.metrics->net_liquidation, 1000);
    // Building the picture does not mark the state as connected, even though the connection is
    // already open.
    EXPECT_FALSE(st.connected);
    EXPECT_EQ(session->broker->broker_name(), "ibkr");
    session->broker->disconnect();
}

TEST(IbkrConnect, EmptyAccountLeavesThePictureBare) {
    FakeTws fake;
    auto session = ibkr_connect(config_for(fake), fast_timings());
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->initial_state.positions.empty());
    EXPECT_TRUE(session->initial_state.orders.empty());
    // Without a usable summary row the fetch gives none and no metrics event is applied, so the
    // field stays unset instead of holding zeros.
    EXPECT_FALSE(session->initial_state.metrics);
    // The P&L subscription is open for the chosen account.
    auto pnl = fake.wait_for_message("92", 2000ms);
    ASSERT_TRUE(pnl);
    // Field 2 of the subscription names the account, which must be the one chosen during the
    // connect.
    EXPECT_EQ((*pnl)[2], "DU111");
    session->broker->disconnect();
}

// Released uncalled, the starter lets go of both streams; no thread runs.
TEST(IbkrConnect, UncalledStarterReleasesItsStreams) {
    FakeTws fake;
    auto session = ibkr_connect(config_for(fake), fast_timings());
    ASSERT_TRUE(session);
    // Clearing the starter destroys the sources it captured, and with them the P&L stream, whose
    // cancel message is awaited next.
    session->start_events = nullptr;
    EXPECT_TRUE(fake.wait_for_message("93", 2000ms));  // the P&L subscription was cancelled
    // The starter's sources were given the broker as well, so the starter goes first; dropping the
    // session's own share must then close the connection without a disconnect call.
    session->broker.reset();
    EXPECT_TRUE(fake.wait_for_closed(1, 2000ms));
}

}  // namespace
}  // namespace qmx::ibkr
