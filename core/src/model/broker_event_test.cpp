/*
 * Pins the exact debug text that fmt_broker_event returns for a range of events. The first test
 * compares whole strings for small events, while the later two look only at the start, the end or
 * a fragment of long order and position records. Each case builds its event in place, so the tests
 * share no state and run in any order.
 */
#include "model/broker_event.hpp"

#include <gtest/gtest.h>

using namespace qmx;

// Three shapes appear: a bare name for an event without data, braces with named fields, and
// parentheses around a single wrapped value.
TEST(BrokerEventText, DebugForms) {
    EXPECT_EQ(fmt_broker_event(event::Heartbeat{}), "Heartbeat");
    EXPECT_EQ(fmt_broker_event(event::AccountSwitched{"A\"1"}), R"(AccountSwitched { account_id: "A\"1" })");
    // Present optionals print inside Some(...) and absent ones as None; the price 100.0 keeps its
    // ".0" while the timestamp 7 prints as a whole number.
    EXPECT_EQ(
        fmt_broker_event(event::PriceUpdate{PriceQuote{"AAPL", 1.5, std::nullopt, 100.0, 7}}),
        R"(PriceUpdate(PriceQuote { symbol: "AAPL", bid: Some(1.5), ask: None, last: Some(100.0), timestamp: Some(7) }))");
    EXPECT_EQ(fmt_broker_event(event::ShortLocateDestinations{{"D1", "D2"}}),
              R"(ShortLocateDestinations(["D1", "D2"]))");
    // The expected text is a raw string, so the newline in the reason must come out as a backslash
    // and an n, which keeps the event on one line.
    EXPECT_EQ(fmt_broker_event(event::OrderRejection{"C", "S", "line\nbreak"}),
              R"(OrderRejection { order_code: "C", symbol: "S", reason: "line\nbreak" })");
    EXPECT_EQ(fmt_broker_event(event::UserSettings{}), "UserSettings({})");
    EXPECT_EQ(fmt_broker_event(event::Instruments{}), "Instruments([])");

    event::Accounts a;
    a.available_accounts.push_back(Account{"A", std::nullopt, true, std::nullopt, std::nullopt, std::nullopt});
    EXPECT_EQ(fmt_broker_event(a),
              R"(Accounts { current_account: None, available_accounts: [Account { id: "A", account_code: None, )"
              R"(paper_money: Some(true), cash_type: None, trade_asset_types: None, currency: None }] })");

    // The total 1e20 must print in exponent form with a signed exponent, 1e+20, and the status as
    // a bare word without quotes.
    ShortLocateRequest r{"L", "X", 5, "D", ShortLocateStatus::Expired, ShortLocateQuote{1, 0.5, 1e20, "e"}, "t"};
    EXPECT_EQ(
        fmt_broker_event(event::ShortLocateUpdate{r}),
        R"(ShortLocateUpdate(ShortLocateRequest { id: "L", symbol: "X", requested_quantity: 5, destination: "D", )"
        R"(status: Expired, quote: Some(ShortLocateQuote { available_quantity: 1, rate_per_share: 0.5, )"
        R"(total_cost: 1e+20, expires_at: "e" }), created_at: "t" }))");
}

TEST(BrokerEventText, OrderListsEveryFieldInOrder) {
    Order o;
    o.order_id = "1";
    o.quantity = 2;
    std::string text = fmt_broker_event(event::Orders{"A", {o}});
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // the text begins with this prefix.
    EXPECT_EQ(text.rfind(R"(Orders { account_id: "A", orders: [Order { account: None, order_id: Some("1"), )", 0), 0u)
        << text;
    EXPECT_NE(text.find("quantity: Some(2.0)"), std::string::npos);
    EXPECT_TRUE(text.ends_with(R"(modified_time: None, last_fill_time: None }] })")) << text;
}

// The records' untyped JSON fields print as their compact JSON inside the
// tagged form, keys sorted.
TEST(BrokerEventText, JsonFieldsAsCompactJson) {
    // The input names symbol before id and the expected text has them the other way round, which
    // shows the sorting.
    Order o;
    o.instruments = nlohmann::json::parse(R"([{"symbol":"A","id":1.5}])");
    std::string orders = fmt_broker_event(event::Orders{"A", {o}});
    EXPECT_NE(orders.find(R"(instruments: Some([{"id":1.5,"symbol":"A"}]))"), std::string::npos) << orders;

    Position p;
    p.take_profit = nlohmann::json::parse(R"({"price":2,"on":true})");
    std::string positions = fmt_broker_event(event::Positions{"A", {p}});
    EXPECT_NE(positions.find(R"(take_profit: Some({"on":true,"price":2}), stop_loss: None)"), std::string::npos)
        << positions;
}
