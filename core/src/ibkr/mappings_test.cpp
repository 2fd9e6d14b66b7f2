/*
 * Checks the conversions one by one: each test builds a TWS record by hand, converts it and
 * compares the fields of the result. The expected values cover the reworded codes, the texts that
 * pass unchanged, and the zeros and empty texts that must come out as absent fields. The order
 * tests start from one shared sample report and change only what they need. No connection is
 * involved, so the tests can run in any order.
 */
#include "ibkr/mappings.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace qmx::ibkr {
namespace {

TEST(IbkrMappings, StatusWordsAreExactAndUnknownOnesPass) {
    // Matching is by exact text: "Filled" becomes "FILLED", but "filled" in lower case stays as it
    // is. "PendingCancel" has no word of its own here and also comes through unchanged.
    std::vector<std::pair<std::string, std::string>> cases = {
        {"ApiPending", "PENDING"},     {"PendingSubmit", "PENDING"}, {"PreSubmitted", "PENDING"},
        {"Submitted", "WORKING"},      {"Filled", "FILLED"},         {"Cancelled", "CANCELLED"},
        {"ApiCancelled", "CANCELLED"}, {"Inactive", "REJECTED"},     {"PendingCancel", "PendingCancel"},
        {"filled", "filled"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(order_status_from_tws(in), out) << in;
}

TEST(IbkrMappings, OrderTypesTimesInForceAndSecurityTypes) {
    EXPECT_EQ(order_type_from_tws("MKT"), "MARKET");
    EXPECT_EQ(order_type_from_tws("LMT"), "LIMIT");
    EXPECT_EQ(order_type_from_tws("STP"), "STOP");
    EXPECT_EQ(order_type_from_tws("STP LMT"), "STOP_LIMIT");
    EXPECT_EQ(order_type_from_tws("MIT"), "MIT");
    // The last five rows all expect DAY, so OPG, FOK, DTC and AUC lose their own names in the
    // conversion, and only the first three keep theirs.
    for (auto [in, out] : std::vector<std::pair<const char*, const char*>>{{"GTC", "GTC"},
                                                                           {"IOC", "IOC"},
                                                                           {"GTD", "GTD"},
                                                                           {"DAY", "DAY"},
                                                                           {"OPG", "DAY"},
                                                                           {"FOK", "DAY"},
                                                                           {"DTC", "DAY"},
                                                                           {"AUC", "DAY"}}) {
        EXPECT_EQ(time_in_force_from_tws(in), out) << in;
    }
    EXPECT_EQ(security_type_name("STK"), "Stock");
    EXPECT_EQ(security_type_name("CASH"), "ForexPair");
    EXPECT_EQ(security_type_name("FUND"), "MutualFund");
    // The quotes are part of the resulting text, around the unknown code.
    EXPECT_EQ(security_type_name("XYZ"), "Other(\"XYZ\")");
}

TEST(IbkrMappings, PaperAccountsStartWithDU) {
    auto paper = account_from_id("DU1234");
    EXPECT_EQ(paper.id, "DU1234");
    EXPECT_EQ(paper.account_code, "DU1234");
    EXPECT_EQ(paper.paper_money, true);
    EXPECT_EQ(paper.currency, "USD");
    EXPECT_FALSE(paper.cash_type);
    // Only the exact capitals "DU" at the start mark a paper account, so both "U1234" and "du1234"
    // must come out as not paper.
    EXPECT_EQ(account_from_id("U1234").paper_money, false);
    EXPECT_EQ(account_from_id("du1234").paper_money, false);
}

// Sample sell-short limit order. Its codes are ones that change in conversion: SSHORT to SELL, LMT
// to LIMIT, FOK to DAY and PreSubmitted to PENDING, so a field copied without conversion fails the
// comparison.
tws::OpenOrderReport report() {
    tws::OpenOrderReport r;
    r.order_id = 42;
    r.symbol = "AAPL";
    r.action = "SSHORT";
    r.total_quantity = 100;
    r.order_type = "LMT";
    r.limit_price = 150.5;
    r.tif = "FOK";
    r.account = "DU111";
    r.status = "PreSubmitted";
    return r;
}

TEST(IbkrMappings, OpenOrderWithoutStatusTakesItsOrderState) {
    Order o = order_from_tws(report(), std::nullopt);
    EXPECT_EQ(o.order_id, "42");
    EXPECT_EQ(o.order_chain_id, "42");
    EXPECT_EQ(o.account, "DU111");
    EXPECT_EQ(o.instrument, "AAPL");
    EXPECT_EQ(o.order_type, "LIMIT");
    EXPECT_EQ(o.side, "SELL");  // sell short is a sell
    EXPECT_EQ(o.tif, "DAY");
    EXPECT_EQ(o.time_in_force, "DAY");
    EXPECT_EQ(o.status, "PENDING");
    EXPECT_EQ(o.quantity, 100);
    EXPECT_EQ(o.limit_price, 150.5);
    // With no status report nothing is known about fills, so these figures must be absent rather
    // than zero.
    EXPECT_FALSE(o.filled_quantity);
    EXPECT_FALSE(o.remaining_quantity);
    EXPECT_FALSE(o.average_price);
    EXPECT_FALSE(o.order_code);
}

TEST(IbkrMappings, StatusReportGivesStatusAndFigures) {
    // The status report wins over the order's own state: the sample says "PreSubmitted", yet the
    // result is FILLED.
    Order o = order_from_tws(report(), tws::OrderStatusReport{42, "Filled", 100, 0, 150.25});
    EXPECT_EQ(o.status, "FILLED");
    EXPECT_EQ(o.filled_quantity, 100);
    EXPECT_EQ(o.remaining_quantity, 0);
    EXPECT_EQ(o.average_price, 150.25);
    // An average price of 0 means nothing has filled yet, so it is left absent instead of being
    // shown as a price.
    Order unfilled = order_from_tws(report(), tws::OrderStatusReport{42, "Submitted", 0, 100, 0});
    EXPECT_FALSE(unfilled.average_price);
    auto buy = report();
    buy.action = "BUY";
    // A report without a limit price must give an order without one, not a limit of 0.
    buy.limit_price.reset();
    EXPECT_EQ(order_from_tws(buy, std::nullopt).side, "BUY");
    EXPECT_FALSE(order_from_tws(buy, std::nullopt).limit_price);
}

TEST(IbkrMappings, ShortPositionKeepsItsSign) {
    // The cost is built from the size without its sign: 100 * 25.5 = 2550, while the quantity
    // stays -100 and the cost basis stays the price per unit, 25.5.
    Position p = position_from_tws({"DU111", 4242, "XYZ", -100.0, 25.5});
    EXPECT_EQ(p.quantity, -100);
    EXPECT_EQ(p.cost, 2550);
    EXPECT_EQ(p.cost_basis, 25.5);
    EXPECT_EQ(p.uid, "DU111-4242");
    EXPECT_EQ(p.account_id, "DU111");
    EXPECT_EQ(p.symbol, "XYZ");
    // Stops the test here if the key is absent, since the next lines dereference it.
    ASSERT_TRUE(p.position_key);
    EXPECT_EQ(p.position_key->instrument_id, "4242");
    EXPECT_EQ(p.position_key->position_code, "XYZ");
    EXPECT_FALSE(p.open_cost);
}

TEST(IbkrMappings, InstrumentFromContractDetails) {
    tws::ContractDetails d;
    d.con_id = 265598;
    d.symbol = "AAPL";
    d.sec_type = "STK";
    d.currency = "USD";
    d.long_name = "APPLE INC";
    d.min_tick = 0.01;
    // The multiplier arrives as text and must come out as the number 100, and the two
    // trading-hours entries are joined as "A; B".
    d.multiplier = "100";
    d.trading_hours = {"A", "B"};
    Instrument i = instrument_from_tws(d);
    EXPECT_EQ(i.id, "265598");
    EXPECT_EQ(i.symbol, "AAPL");
    EXPECT_EQ(i.description, "APPLE INC");
    EXPECT_EQ(i.instrument_type, "Stock");
    EXPECT_EQ(i.currency, "USD");
    EXPECT_EQ(i.price_increment, 0.01);
    EXPECT_EQ(i.multiplier, 100);
    EXPECT_EQ(i.trading_hours, "A; B");
    // The same record with its optional parts blanked: a zero tick, an empty multiplier text and
    // no hours must each give an absent field, not 0 or "".
    d.min_tick = 0;
    d.multiplier = "";
    d.trading_hours.clear();
    Instrument bare = instrument_from_tws(d);
    EXPECT_FALSE(bare.price_increment);
    EXPECT_FALSE(bare.multiplier);
    EXPECT_FALSE(bare.trading_hours);
}

TEST(IbkrMappings, SymbolMatchLeavesEmptyDescriptionAbsent) {
    tws::ContractDescription d{1, "AAPL", "STK", "NASDAQ", "USD", {}, ""};
    SymbolMatch m = symbol_match_from_tws(d);
    EXPECT_EQ(m.id, "1");
    EXPECT_EQ(m.symbol, "AAPL");
    EXPECT_FALSE(m.description);
    EXPECT_EQ(m.instrument_type, "Stock");
    // The "NASDAQ" in the record is not carried into the match's exchange, which stays absent.
    EXPECT_FALSE(m.exchange);
    EXPECT_FALSE(m.tick_size);
    d.description = "APPLE INC";
    EXPECT_EQ(symbol_match_from_tws(d).description, "APPLE INC");
}

}  // namespace
}  // namespace qmx::ibkr
