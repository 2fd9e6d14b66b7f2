/*
 * Feeds small JSON bodies to the stream readers and checks the records or the exact error texts.
 * Between them the cases cover object and array forms, the difference between an absent key and
 * null, and number types. They parse text rather than build values, because the parser decides
 * whether a number is signed, unsigned or floating point, and the readers depend on that.
 */
#include "dxtrade/ws/wire_records.hpp"

#include <gtest/gtest.h>

namespace qmx {
namespace {

using nlohmann::json;

json J(const char* text) { return json::parse(text); }

// Drops the record and keeps only success or the error, so that readers with different result
// types share one function pointer type and fit in one table of cases.
template <auto Read>
Result<void> just_status(const json& body) {
    auto r = Read(body);
    if (r) return {};
    return fail(r.error());
}

TEST(WireRecords, QuoteNumbers) {
    // The nested unknown key must be skipped, and the whole number 1 must read as a double.
    auto q = read_quote_list(J(R"([{"symbol":"AAPL","bid":1,"date":1000,"extra":{"x":[{"y":null}]}}])"));
    ASSERT_TRUE(q) << q.error().text;
    ASSERT_EQ(q->size(), 1u);
    EXPECT_EQ((*q)[0].symbol, "AAPL");
    EXPECT_EQ((*q)[0].bid, 1.0);
    EXPECT_FALSE((*q)[0].ask);
    EXPECT_FALSE((*q)[0].markPrice);
    EXPECT_EQ((*q)[0].date, 1000);

    // Array form: the null in third place leaves ask empty without shifting markPrice, which is
    // fourth.
    auto arr = read_quote_list(J(R"([["MSFT",1.5,null,2.25]])"));
    ASSERT_TRUE(arr);
    EXPECT_EQ((*arr)[0].markPrice, 2.25);
    EXPECT_FALSE((*arr)[0].ask);
}

// One bad element, even in a field nobody uses, fails the whole body.
TEST(WireRecords, BodiesThatFail) {
    struct Case {
        const char* body;
        Result<void> (*read)(const json&);
        const char* error;
    };
    const auto quote = just_status<read_quote_list>;
    const auto trade = just_status<read_trade_list>;
    const auto summary = just_status<read_summary_list>;
    const auto accounts = just_status<read_accounts_body>;
    const auto locates = just_status<read_short_locate_order_list>;
    const auto settings = just_status<read_user_settings_body>;
    const auto routes = just_status<read_default_routes_body>;
    // Expected texts are compared in full. Note that 1e3 parses as floating point and so fails as
    // an integer, that 9223372036854775808 is one above the largest int64_t and gives "invalid
    // value" rather than "invalid type", and that a good first element does not save a list with a
    // null second one.
    const Case cases[] = {
        {R"([{"symbol":"A","date":1.5}])", quote,
         "invalid type: floating point `1.5`, expected a signed 64-bit integer"},
        {R"([{"symbol":"A","date":1e3}])", quote,
         "invalid type: floating point `1000.0`, expected a signed 64-bit integer"},
        {R"([{"symbol":"A","date":9223372036854775808}])", quote,
         "invalid value: integer `9223372036854775808`, expected a signed 64-bit integer"},
        {R"([{"symbol":5}])", quote, "invalid type: integer `5`, expected a string"},
        {R"([{"symbol":"A"},null])", quote, "invalid type: null, expected struct QuoteWire"},
        {R"({"symbol":"A"})", quote, "invalid type: map, expected a sequence"},
        {R"([["A",1,2,3,4,5]])", quote, "invalid length 6, expected struct QuoteWire with 5 elements"},
        {R"([{"symbol":"A","volume":"10"}])", trade, "invalid type: string \"10\", expected a signed 64-bit integer"},
        {R"([{"openInterest":3.0}])", summary, "invalid type: floating point `3.0`, expected a signed 64-bit integer"},
        {R"({"availableAccounts":null})", accounts, "invalid type: null, expected a sequence"},
        {"[]", accounts, "missing field `currentAccount`"},
        {R"({"currentAccount":{"accountCode":"X"}})", accounts, "missing field `id`"},
        {R"({"currentAccount":{"id":1,"paperMoney":"true"}})", accounts,
         "invalid type: string \"true\", expected a boolean"},
        {R"([{"orderId":5,"fillPrice":null}])", locates, "invalid type: null, expected a 64-bit float"},
        {R"([{"symbol":"A"}])", locates, "missing field `orderId`"},
        {"[[]]", locates, "missing field `orderId`"},
        {R"([{"orderId":1,"provider":null}])", locates, "invalid type: null, expected a string"},
        {R"({"settings":{"a":"1","b":2}})", settings, "invalid type: integer `2`, expected a string"},
        {"{}", settings, "missing field `settings`"},
        {R"({"defaultRoutes":{"A1":"STOCK"}})", routes, "invalid type: string \"STOCK\", expected a map"},
        {"[]", routes, "missing field `defaultRoutes`"},
    };
    // The body is printed with each failure, since the cases have no names. ASSERT_FALSE also
    // guards the error() calls, which need a failed result.
    for (const auto& c : cases) {
        auto r = c.read(J(c.body));
        ASSERT_FALSE(r) << c.body;
        EXPECT_EQ(r.error().text, c.error) << c.body;
        EXPECT_EQ(r.error().kind, CoreError::Kind::Json);
    }
}

TEST(WireRecords, SignedSummaryIntegers) {
    // Negative counts are kept as they are, neither refused nor clamped to zero.
    auto s = read_summary_list(J(R"([{"symbol":"A","openInterest":-3,"quantity":-1}])"));
    ASSERT_TRUE(s);
    EXPECT_EQ((*s)[0].openInterest, -3);
}

TEST(WireRecords, Accounts) {
    // In object form both keys may be absent.
    auto empty = read_accounts_body(J("{}"));
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->currentAccount);
    EXPECT_TRUE(empty->availableAccounts.empty());

    // In array form the first element must exist, though it may be null; the table above shows
    // that [] fails. The second element may be left out.
    auto only_null = read_accounts_body(J("[null]"));
    ASSERT_TRUE(only_null);
    EXPECT_FALSE(only_null->currentAccount);

    // Mixes both forms in one list. The second account is an array in table order: id,
    // accountCode, paperMoney, cashType, tradeAssetTypes, currency. The first shows that a null id
    // counts as present.
    auto full = read_accounts_body(J(R"({"currentAccount":{"id":12345,"paperMoney":true},
        "availableAccounts":[{"id":null},["S1","CODE",false,"CASH",["STOCK"],"USD"]]})"));
    ASSERT_TRUE(full) << full.error().text;
    EXPECT_EQ(full->currentAccount->id, json(12345));
    EXPECT_EQ(full->currentAccount->paperMoney, true);
    ASSERT_EQ(full->availableAccounts.size(), 2u);
    EXPECT_TRUE(full->availableAccounts[0].id.is_null());
    EXPECT_EQ(full->availableAccounts[1].currency, "USD");
    EXPECT_EQ(full->availableAccounts[1].tradeAssetTypes, std::vector<std::string>{"STOCK"});
}

TEST(WireRecords, AccountMetricsBody) {
    // A null and an absent key must give the same result.
    for (const char* body : {R"({"allMetrics":null})", "{}"}) {
        auto m = read_account_metrics_body(J(body));
        ASSERT_TRUE(m) << body;
        EXPECT_FALSE(m->allMetrics);
    }
    auto m = read_account_metrics_body(J(R"({"allMetrics":{"equity":100,"openPl":-2.5}})"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->allMetrics->equity, 100.0);
    // An error inside the nested record has to reach the outer result instead of leaving
    // allMetrics empty.
    EXPECT_FALSE(read_account_metrics_body(J(R"({"allMetrics":{"equity":"1"}})")));
}

TEST(WireRecords, ShortLocateOrderDefaults) {
    // Both bodies carry only orderId, by key and by position, and must give the same defaults.
    for (const char* body : {R"([{"orderId":5}])", "[[5]]"}) {
        auto r = read_short_locate_order_list(J(body));
        ASSERT_TRUE(r) << body;
        const ShortLocateOrderWire& w = (*r)[0];
        EXPECT_EQ(w.orderId, 5);
        EXPECT_EQ(w.state, "");
        EXPECT_EQ(w.offerQuantity, 0);
        EXPECT_EQ(w.totalPrice, 0.0);
        EXPECT_FALSE(w.rejectReason);
    }
    // rejectReason is the field of an order that may be null; a null provider fails in the table
    // above.
    EXPECT_TRUE(read_short_locate_order_list(J(R"([{"orderId":1,"rejectReason":null}])")));
}

TEST(WireRecords, ShortLocateUpdateAndDestinations) {
    auto u = read_short_locate_update_body(J("{}"));
    ASSERT_TRUE(u);
    EXPECT_FALSE(u->id || u->requestId || u->status || u->rate || u->createdTime || u->message);
    // Explicit nulls read the same as the absent keys before them.
    auto nulls = read_short_locate_update_body(J(R"({"id":null,"rate":null})"));
    ASSERT_TRUE(nulls);
    EXPECT_FALSE(nulls->id);

    auto d = read_short_locate_destinations_body(J("{}"));
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->destinationCodes.empty());
    // Unlike the optional fields of an update, this list may be absent but not null.
    EXPECT_FALSE(read_short_locate_destinations_body(J(R"({"destinationCodes":null})")));
    EXPECT_FALSE(read_short_locate_destinations_body(J(R"({"destinationCodes":["A",1]})")));
}

TEST(WireRecords, SettingsAndRoutes) {
    // An empty object is a present value, so it meets the Required rule that {} alone breaks.
    auto s = read_user_settings_body(J(R"({"settings":{}})"));
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->settings.empty());
    // A2 must survive with an empty inner map, so at("A2") does not throw.
    auto r = read_default_routes_body(J(R"({"defaultRoutes":{"A1":{"STOCK":"R1","ETF":"R2"},"A2":{}}})"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->defaultRoutes.at("A1").at("ETF"), "R2");
    EXPECT_TRUE(r->defaultRoutes.at("A2").empty());
}

}  // namespace
}  // namespace qmx
