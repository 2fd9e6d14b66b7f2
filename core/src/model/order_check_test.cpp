#include "model/order_check.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace qmx {
namespace {

struct Case {
    std::string symbol = "AAPL";
    std::string side = "BUY";
    std::string type = "LIMIT";
    double quantity = 100;
    std::optional<double> price = 10.5;
    std::optional<double> stop = std::nullopt;
    std::string tif = "DAY";
};

std::string refusal(const Case& c) {
    auto r = check_order({c.symbol, c.side, c.type, c.quantity, c.price, c.stop, c.tif});
    return r ? std::string("accepted") : r.error().display();
}

TEST(CheckOrder, WhatThePageSendsIsAccepted) {
    for (const Case& c : {Case{}, Case{"AAPL", "SELL", "MARKET", 0.5, std::nullopt, std::nullopt, "GTC"},
                          Case{"AAPL", "BUY", "LIMIT", 1e6, 1e-4, 2.0, "DAY"},
                          Case{"AAPL", "SELL", "STOP", 10, std::nullopt, std::nullopt, "DAY"},
                          Case{"AAPL", "SELL", "STOP", 10, std::nullopt, 9.5, "GTC"},
                          Case{"AAPL", "BUY", "STOP_MARKET", 10, std::nullopt, 11.0, "DAY"},
                          Case{"AAPL", "BUY", "STOP_LIMIT", 10, 11.5, 11.0, "GTC"}}) {
        EXPECT_EQ(refusal(c), "accepted") << c.side << " " << c.type << " " << c.quantity;
    }
}

TEST(CheckOrder, EachRefusalNamesTheValue) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const double nan = std::nan("");
    struct Bad {
        Case order;
        std::string text;
    };
    auto with = [](auto change) {
        Case c;
        change(c);
        return c;
    };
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
             Bad{with([](Case& c) { c.type = "TRAILING_STOP"; }), "config error: Unsupported order type: TRAILING_STOP"},
             Bad{with([](Case& c) { c.type = "stop_limit"; }), "config error: Unsupported order type: stop_limit"},
             Bad{with([](Case& c) { c.symbol = ""; }), "config error: Symbol required for orders"},
             Bad{with([](Case& c) { c.price = std::nullopt; }), "config error: Limit price required for LIMIT orders"},
             Bad{with([](Case& c) { c.type = "STOP_LIMIT", c.stop = 10.0, c.price = std::nullopt; }),
                 "config error: Limit price required for STOP_LIMIT orders"},
             Bad{with([](Case& c) { c.type = "STOP_LIMIT"; }), "config error: Stop price required for STOP_LIMIT orders"},
             Bad{with([](Case& c) { c.type = "STOP_MARKET", c.price = std::nullopt; }),
                 "config error: Stop price required for STOP_MARKET orders"},
             Bad{with([](Case& c) { c.type = "STOP_MARKET", c.stop = 0; }), "config error: Invalid order stop price: 0"},
             Bad{with([&](Case& c) { c.type = "STOP_LIMIT", c.stop = 10.0, c.price = nan; }),
                 "config error: Invalid order price: NaN"},
             Bad{with([&](Case& c) { c.type = "STOP", c.stop = inf; }), "config error: Invalid order stop price: inf"},
             Bad{with([](Case& c) { c.type = "market"; }), "config error: Unsupported order type: market"},
             Bad{with([](Case& c) { c.tif = "FOREVER"; }), "config error: Unsupported time in force: FOREVER"},
             Bad{with([](Case& c) { c.tif = ""; }), "config error: Unsupported time in force: "},
         }) {
        EXPECT_EQ(refusal(b.order), b.text);
    }
}

}  // namespace
}  // namespace qmx
