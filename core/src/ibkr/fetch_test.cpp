/*
 * Checks the one-shot reads against a scripted fake TWS, calling the fetch functions on a bare
 * client without a full session. The scripts mix in rows of other accounts, unparsable values,
 * zero quantities and a missing end marker, so both filtering and failure are exercised. Some
 * tests also look at what the fake received, to see that a finished read cancels its subscription.
 */
#include "ibkr/fetch.hpp"

#include <gtest/gtest.h>

#include "ibkr/test_support.hpp"

namespace qmx::ibkr {
namespace {

using fake_tws::FakeTws;
using fake_tws::FakeTwsScript;
using namespace test;

// On a failed connect this records a test failure and returns null, so callers rely on the connect
// having worked.
std::shared_ptr<tws::TwsClient> client_of(const FakeTws& fake) {
    auto c = tws::TwsClient::connect(fake.address(), 1, fast_timings().client);
    EXPECT_TRUE(c);
    return c ? *c : nullptr;
}

// The fake is declared before the client and so is destroyed after it, which keeps the server up
// for the client's whole life.
std::optional<AccountMetrics> summary_of(std::vector<fake_tws::FakeSummaryRow> rows) {
    FakeTwsScript s;
    s.summary = std::move(rows);
    FakeTws fake(s);
    auto client = client_of(fake);
    return fetch_account_summary(*client, "DU111");
}

TEST(IbkrFetch, SummaryWithoutUsableRowsForTheAccountGivesNone) {
    // The table stays empty for two different reasons here: the first row is for another account,
    // the second is for the right account but its value is not a number.
    EXPECT_FALSE(summary_of({{"DU222", "NetLiquidation", "100", "USD"}}));
    EXPECT_FALSE(summary_of({{"DU111", "AccountType", "INDIVIDUAL", ""}}));
}

TEST(IbkrFetch, SummaryRowsBecomeMetrics) {
    auto m = summary_of({
        {"DU111", "AccountType", "INDIVIDUAL", ""},
        {"DU222", "NetLiquidation", "999", "USD"},
        {"DU111", "NetLiquidation", "1.5e3", "USD"},
        {"DU111", "AvailableFunds", "800 ", "USD"},  // a trailing blank does not parse
        {"DU111", "UnrealizedPnL", "10", "BASE"},
        {"DU111", "UnrealizedPnL", "12", "USD"},  // the last row of a tag wins
        {"DU111", "RealizedPnL", "-3", "USD"},
        {"DU111", "BuyingPower", "4000", "USD"},
        {"DU111", "TotalCashValue", "700", "USD"},
        {"DU111", "EquityWithLoanValue", "1400", "USD"},
        {"DU111", "InitMarginReq", "50", "USD"},
        {"DU111", "MaintMarginReq", "40", "USD"},
    });
    ASSERT_TRUE(m);
    // The exponent form 1.5e3 parses to 1500, and the 999 of DU222 has not leaked in.
    EXPECT_EQ(m->net_liquidation, 1500);
    // The value "800 " was rejected as a whole, so the figure is absent, not 800 and not 0.
    EXPECT_FALSE(m->available_funds);
    EXPECT_EQ(m->open_pl, 12);
    EXPECT_EQ(m->day_closed_pl, -3);
    EXPECT_EQ(m->stock_buying_power, 4000);
    EXPECT_EQ(m->cash_without_loan, 700);
    EXPECT_EQ(m->equity, 1400);
    EXPECT_EQ(m->initial_margin, 50);
    EXPECT_EQ(m->maintenance_margin, 40);
    // No summary tag is mapped to these three fields, so they stay unset even after a full read.
    EXPECT_FALSE(m->settled_funds);
    EXPECT_FALSE(m->day_net_pl);
    EXPECT_FALSE(m->day_open_pl);
}

TEST(IbkrFetch, SummaryIsCancelledAfterItsEnd) {
    FakeTwsScript s;
    s.summary = {{"DU111", "NetLiquidation", "1", "USD"}};
    FakeTws fake(s);
    auto client = client_of(fake);
    ASSERT_TRUE(fetch_account_summary(*client, "DU111"));
    auto req = fake.wait_for_message("62", 2000ms);
    ASSERT_TRUE(req);
    // Field 3 is the group and field 4 the comma-joined tag list, whose first and last entries are
    // checked to catch a lost or stray separator.
    EXPECT_EQ((*req)[3], "All");
    EXPECT_TRUE((*req)[4].starts_with("AccountType,NetLiquidation,TotalCashValue,"));
    EXPECT_TRUE((*req)[4].ends_with(",Leverage,$LEDGER:ALL"));
    auto cancel = fake.wait_for_message("63", 2000ms);
    ASSERT_TRUE(cancel);
    // Field 2 is the request id in both messages; the cancel must name the very request that was
    // opened.
    EXPECT_EQ((*cancel)[2], (*req)[2]);
}

TEST(IbkrFetch, PositionsKeepTheAccountsNonZeroRowsInOrder) {
    FakeTwsScript s;
    s.positions = {{"DU111", 1, "AAPL", "100", "150"},
                   {"DU222", 2, "MSFT", "5", "300"},
                   {"DU111", 3, "ZERO", "0", "1"},
                   {"DU111", 4, "FRAC", "0.5", "10"},
                   {"DU111", 5, "SHRT", "-100", "25.5"}};
    FakeTws fake(s);
    auto client = client_of(fake);
    auto positions = fetch_positions(*client, "DU111");
    ASSERT_TRUE(positions);
    // Of five rows, the DU222 one and the zero one drop out; the fractional 0.5 and the short -100
    // count as non-zero.
    ASSERT_EQ(positions->size(), 3u);
    EXPECT_EQ((*positions)[0].symbol, "AAPL");
    EXPECT_EQ((*positions)[1].quantity, 0.5);
    EXPECT_EQ((*positions)[2].quantity, -100);
    // The cost of a short is positive: 100 shares at 25.5 give 2550, although the quantity is
    // -100.
    EXPECT_EQ((*positions)[2].cost, 2550);
    EXPECT_TRUE(fake.wait_for_message("64", 2000ms));  // cancelled after the end marker
}

// A cut-short read is not an empty account.
TEST(IbkrFetch, PositionsWithoutEndMarkerAreAnError) {
    FakeTwsScript s;
    s.positions = {{"DU111", 1, "AAPL", "100", "150"}};
    // One valid row arrives but no end marker, so the read can end only by running out of time;
    // the shorter limit below keeps the test quick.
    s.positions_end = false;
    FakeTws fake(s);
    auto t = fast_timings();
    t.client.request = 200ms;
    auto c = tws::TwsClient::connect(fake.address(), 1, t.client);
    ASSERT_TRUE(c);
    auto positions = fetch_positions(**c, "DU111");
    EXPECT_FALSE(positions);
}

TEST(IbkrFetch, OpenOrdersPairOnlyWithEarlierStatuses) {
    FakeTwsScript s;
    fake_tws::FakeOrder first;
    first.order_id = 1;
    fake_tws::FakeOrder second;
    second.order_id = 2;
    second.status = "PreSubmitted";
    second.account = "DU222";
    // The order of messages is the point: status 1 comes before its order and pairs with it,
    // status 2 comes after its order and does not. The notice in between must not end the read.
    s.open_orders = {fake_tws::order_status_message({1, "Submitted", "10", "90", "150.1", 1000, 0}),
                     fake_tws::open_order_message(first, 177),
                     fake_tws::error_message(-1, 2104, "Market data farm connection is OK", 177),
                     fake_tws::open_order_message(second, 177),
                     fake_tws::order_status_message({2, "Submitted", "0", "100", "0", 1001, 0})};
    FakeTws fake(s);
    auto client = client_of(fake);
    auto entries = fetch_open_order_entries(*client);
    ASSERT_TRUE(entries);
    auto orders = orders_of(*entries);
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[0].status, "WORKING");
    // The 10 filled shares come from the status paired with the order, not from the order report.
    EXPECT_EQ(orders[0].filled_quantity, 10);
    EXPECT_EQ(orders[0].average_price, 150.1);
    EXPECT_EQ(orders[1].status, "PENDING");  // its status came after it
    EXPECT_EQ(orders[1].account, "DU222");   // every account of the login
    // With no status paired, the fill is unknown and stays unset; the late status reporting 0 is
    // not used.
    EXPECT_FALSE(orders[1].filled_quantity);
}

}  // namespace
}  // namespace qmx::ibkr
