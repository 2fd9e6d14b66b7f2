/*
 * Runs orders given as page texts through the reading, the price rule and the time in force
 * lookup, and compares the outcome with "accepted" or the exact refusal text. One helper chains
 * the three steps and stops at the first that fails, so the text it returns comes from a single
 * step. A case starts from defaults that pass all three, which ties a refusal to the fields that
 * case changes. The first test calls the reading directly instead, to look at the ticket's fields
 * and at the conversions between values and names.
 */
#include "model/order_check.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace qmx {
namespace {

// The defaults must stay an order that every step accepts, since the refusal cases change only the
// fields they are about. Other cases fill the fields by position: price and stop have the same
// type, so swapping those two would still compile but change what the cases mean.
struct Case {
    std::string symbol = "AAPL";
    std::string side = "BUY";
    std::string type = "LIMIT";
    double quantity = 100;
    std::optional<double> price = 10.5;
    std::optional<double> stop = std::nullopt;
    std::string tif = "DAY";
};

// Every time in force some broker takes.
constexpr CarryTable<TimeInForce, TimeInForce, 8> EVERY_TIME_IN_FORCE{{{TimeInForce::Day, TimeInForce::Day},
                                                                       {TimeInForce::Gtc, TimeInForce::Gtc},
                                                                       {TimeInForce::Ioc, TimeInForce::Ioc},
                                                                       {TimeInForce::Gtd, TimeInForce::Gtd},
                                                                       {TimeInForce::Opg, TimeInForce::Opg},
                                                                       {TimeInForce::Fok, TimeInForce::Fok},
                                                                       {TimeInForce::Dtc, TimeInForce::Dtc},
                                                                       {TimeInForce::Auc, TimeInForce::Auc}}};

// The reading, then the price rule every broker applies to the types it
// carries, then the time in force, as a broker that takes them all.
std::string refusal(const Case& c) {
    // Filled by position, in the order OrderTexts declares its fields; the texts could trade
    // places without a compile error.
    auto ticket = read_order_ticket({c.symbol, c.side, c.type, c.quantity, c.price, c.stop, c.tif});
    if (!ticket) return ticket.error().display();
    // A missing price passes the reading, which checks prices only when given, and is caught here.
    // A LIMIT order without a price is refused at this step, while one with a price of 0 has
    // already been refused above.
    if (auto priced = check_order_prices(*ticket); !priced) return priced.error().display();
    // The table has a row for each TimeInForce value, so a refusal here means the ticket carries
    // an UnknownTimeInForce, such as "ioc" in lower case.
    auto tif = carried_time_in_force(EVERY_TIME_IN_FORCE, *ticket);
    return tif ? std::string("accepted") : tif.error().display();
}

// Each text names one value, and each value's name reads back as that value.
TEST(ReadOrderTicket, TextsBecomeTheirValues) {
    // The limit price 2.5 and the stop price 2.0 differ on purpose: with equal numbers, a reading
    // that swapped them would still pass.
    auto ticket = read_order_ticket({"AAPL", "SELL", "STOP_LIMIT", 7, 2.5, 2.0, "GTC"});
    ASSERT_TRUE(ticket);
    EXPECT_EQ(ticket->symbol, "AAPL");
    EXPECT_EQ(ticket->side, Side::Sell);
    EXPECT_EQ(ticket->order_type, OrderType::StopLimit);
    EXPECT_EQ(ticket->quantity, 7);
    EXPECT_EQ(ticket->limit_price, 2.5);
    EXPECT_EQ(ticket->stop_price, 2.0);
    EXPECT_EQ(ticket->time_in_force, TicketTimeInForce(TimeInForce::Gtc));
    // The reading leaves these two empty for the command to fill, so a default value appearing
    // here would be a change in behaviour.
    EXPECT_EQ(ticket->position_effect, std::nullopt);
    EXPECT_EQ(ticket->instrument_id, std::nullopt);

    // A value without a row in its name table gets an empty name, which reads back as none, so
    // these loops also catch a value that was left out of a table.
    for (auto side : {Side::Buy, Side::Sell}) EXPECT_EQ(side_named(side_name(side)), side);
    for (auto type :
         {OrderType::Market, OrderType::Limit, OrderType::Stop, OrderType::StopLimit, OrderType::StopMarket})
        EXPECT_EQ(order_type_named(order_type_name(type)), type) << order_type_name(type);
    for (auto tif : {TimeInForce::Day, TimeInForce::Gtc, TimeInForce::Ioc, TimeInForce::Gtd, TimeInForce::Opg,
                     TimeInForce::Fok, TimeInForce::Dtc, TimeInForce::Auc}) {
        EXPECT_EQ(time_in_force_named(time_in_force_name(tif)), tif) << time_in_force_name(tif);
        EXPECT_EQ(time_in_force_name(tif).size(), 3u);
    }
    // A time in force no broker takes is kept as sent, for the broker to refuse.
    EXPECT_EQ(read_order_ticket({"AAPL", "BUY", "MARKET", 1, std::nullopt, std::nullopt, "gtc"})->time_in_force,
              TicketTimeInForce(UnknownTimeInForce{"gtc"}));
    // There is no function that reads a position effect back from its name, so the names are
    // compared with literal texts instead of going both ways.
    EXPECT_EQ(position_effect_name(PositionEffect::Closing), "CLOSING");
    EXPECT_EQ(position_effect_name(PositionEffect::Opening), "OPENING");
}

TEST(ReadOrderTicket, WhatThePageSendsIsAccepted) {
    // These mark the loose ends of the rules: a quantity may be a fraction (0.5), a LIMIT order
    // may carry a stop price it does not need (2.0), and a STOP order passes with or without a
    // stop price, because the price rule asks for one only from STOP_LIMIT and STOP_MARKET.
    for (const Case& c : {Case{}, Case{"AAPL", "SELL", "MARKET", 0.5, std::nullopt, std::nullopt, "GTC"},
                          Case{"AAPL", "BUY", "LIMIT", 1e6, 1e-4, 2.0, "DAY"},
                          Case{"AAPL", "SELL", "STOP", 10, std::nullopt, std::nullopt, "DAY"},
                          Case{"AAPL", "SELL", "STOP", 10, std::nullopt, 9.5, "GTC"},
                          Case{"AAPL", "BUY", "STOP_MARKET", 10, std::nullopt, 11.0, "DAY"},
                          Case{"AAPL", "BUY", "STOP_LIMIT", 10, 11.5, 11.0, "GTC"},
                          // Times in force only some broker takes: that broker's edge decides.
                          Case{"AAPL", "BUY", "MARKET", 1, std::nullopt, std::nullopt, "IOC"},
                          Case{"AAPL", "BUY", "MARKET", 1, std::nullopt, std::nullopt, "AUC"}}) {
        EXPECT_EQ(refusal(c), "accepted") << c.side << " " << c.type << " " << c.quantity;
    }
}

TEST(ReadOrderTicket, EachRefusalNamesTheValue) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const double nan = std::nan("");
    struct Bad {
        Case order;
        std::string text;
    };
    // Applies one change to a fresh default case and returns it, so no case sees another's change.
    // The parameter is generic because some of the lambdas capture inf or nan and others capture
    // nothing.
    auto with = [](auto change) {
        Case c;
        change(c);
        return c;
    };
    // The quantity 9007199254740994 is 2^53 + 2, the first double above the limit, as 2^53 + 1 has
    // no double of its own. Negative zero is refused like zero but keeps its sign in the text. A
    // given stop price is checked even on a LIMIT order, and a stop price of 0 on STOP_MARKET is
    // called invalid, not missing, because the amounts are checked before the price rule.
    for (const Bad& b : {
             Bad{with([](Case& c) { c.quantity = -100; }), "config error: Invalid order quantity: -100"},
             Bad{with([](Case& c) { c.quantity = 0; }), "config error: Invalid order quantity: 0"},
             Bad{with([](Case& c) { c.quantity = -0.0; }), "config error: Invalid order quantity: -0"},
             Bad{with([&](Case& c) { c.quantity = nan; }), "config error: Invalid order quantity: NaN"},
             Bad{with([&](Case& c) { c.quantity = inf; }), "config error: Invalid order quantity: inf"},
             Bad{with([](Case& c) { c.quantity = 1e308; }), "config error: Invalid order quantity: 1e+308"},
             Bad{with([](Case& c) { c.quantity = 9007199254740994.0; }),
                 "config error: Invalid order quantity: 9007199254740994"},
             Bad{with([](Case& c) { c.price = -10.5; }), "config error: Invalid order price: -10.5"},
             Bad{with([](Case& c) { c.price = 1e308; }), "config error: Invalid order price: 1e+308"},
             Bad{with([](Case& c) { c.price = 0; }), "config error: Invalid order price: 0"},
             Bad{with([&](Case& c) { c.price = -inf; }), "config error: Invalid order price: -inf"},
             Bad{with([&](Case& c) { c.stop = nan; }), "config error: Invalid order stop price: NaN"},
             Bad{with([](Case& c) { c.stop = -1; }), "config error: Invalid order stop price: -1"},
             Bad{with([](Case& c) { c.side = "HOLD"; }), "config error: Unsupported side: HOLD"},
             Bad{with([](Case& c) { c.side = "buy"; }), "config error: Unsupported side: buy"},
             Bad{with([](Case& c) { c.type = "TRAILING_STOP"; }),
                 "config error: Unsupported order type: TRAILING_STOP"},
             Bad{with([](Case& c) { c.type = "stop_limit"; }), "config error: Unsupported order type: stop_limit"},
             Bad{with([](Case& c) { c.symbol = ""; }), "config error: Symbol required for orders"},
             Bad{with([](Case& c) { c.price = std::nullopt; }), "config error: Limit price required for LIMIT orders"},
             Bad{with([](Case& c) { c.type = "STOP_LIMIT", c.stop = 10.0, c.price = std::nullopt; }),
                 "config error: Limit price required for STOP_LIMIT orders"},
             Bad{with([](Case& c) { c.type = "STOP_LIMIT"; }),
                 "config error: Stop price required for STOP_LIMIT orders"},
             Bad{with([](Case& c) { c.type = "STOP_MARKET", c.price = std::nullopt; }),
                 "config error: Stop price required for STOP_MARKET orders"},
             Bad{with([](Case& c) { c.type = "STOP_MARKET", c.stop = 0; }),
                 "config error: Invalid order stop price: 0"},
             Bad{with([&](Case& c) { c.type = "STOP_LIMIT", c.stop = 10.0, c.price = nan; }),
                 "config error: Invalid order price: NaN"},
             Bad{with([&](Case& c) { c.type = "STOP", c.stop = inf; }), "config error: Invalid order stop price: inf"},
             Bad{with([](Case& c) { c.type = "market"; }), "config error: Unsupported order type: market"},
             Bad{with([](Case& c) { c.tif = "FOREVER"; }), "config error: Unsupported time in force: FOREVER"},
             Bad{with([](Case& c) { c.tif = ""; }), "config error: Unsupported time in force: "},
             Bad{with([](Case& c) { c.tif = "ioc"; }), "config error: Unsupported time in force: ioc"},
         }) {
        // The whole text is compared, so rewording a refusal or changing how a number is printed
        // fails here too.
        EXPECT_EQ(refusal(b.order), b.text);
    }
}

}  // namespace
}  // namespace qmx
