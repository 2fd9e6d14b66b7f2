/*
 * Checks dispatch_message from the outside: a JSON body goes in, and the kind of message, its
 * fields and the log lines are compared. Most tests build the envelope through dispatch from an
 * already parsed body. Those that depend on the exact text, such as -0 or repeated keys, go
 * through read_envelope instead and compare the result with the model's own readers. Tests that
 * check log lines force the debug switch to a known state and capture the output first.
 */
#include "dxtrade/ws/dispatch.hpp"

#include <gtest/gtest.h>

#include "dxtrade/ws/stream_debug.hpp"
#include "dxtrade/ws/ws_envelope.hpp"
#include "dxtrade/ws/ws_test_support.hpp"
#include "json/json_text.hpp"
#include "model/record_readers.hpp"

namespace qmx {
namespace {

using nlohmann::json;
using test::LogCapture;

// Without an account argument the envelope carries a JSON null, which the arms see as an empty
// account id. The body is parsed into a JSON value here, so a key repeated in the text is already
// merged; tests about repeated keys cannot use this helper.
WsMessage dispatch(const std::string& type, const char* body, json account = nullptr) {
    return dispatch_message(WsEnvelope{type, std::move(account), json::parse(body)});
}

// On a wrong kind the test is marked failed but goes on with an empty static value, so later
// checks read defaults instead of a null pointer. Otherwise the reference points into the message,
// so it must not outlive it; a temporary message lasts only to the end of its statement.
template <class Kind>
const Kind& as(const WsMessage& m) {
    EXPECT_TRUE(std::holds_alternative<Kind>(m)) << "kind " << m.index();
    static const Kind none{};
    const Kind* k = std::get_if<Kind>(&m);
    return k ? *k : none;
}

// Compares parsed values, not text, so spacing and key order in the expected body do not matter.
void expect_unhandled(const WsMessage& m, const std::string& type, const char* body) {
    const auto& u = as<wsmsg::Unhandled>(m);
    EXPECT_EQ(u.type, type);
    EXPECT_EQ(u.body, json::parse(body));
}

// Runs a whole recorded frame through the envelope reader and the dispatcher. The first order
// shows the fill-ins and the second shows that values which were sent win over derived ones.
TEST(Dispatch, OrdersAreCompleted) {
    auto env = read_envelope(test::read_fixture("orders_frame.txt"));
    ASSERT_TRUE(env) << env.error().text;
    auto m = dispatch_message(std::move(*env));
    const auto& orders = as<wsmsg::Orders>(m);
    EXPECT_EQ(orders.account_id, "DX1001");
    ASSERT_EQ(orders.orders.size(), 2u);

    const Order& a = orders.orders[0];
    EXPECT_EQ(a.account, "DX1001");
    EXPECT_EQ(a.order_id, "900123");
    EXPECT_EQ(a.instrument, "AAPL");
    EXPECT_EQ(a.side, "BUY");
    EXPECT_EQ(a.tif, "DAY");
    EXPECT_EQ(a.issue_time, "2023-11-14T22:13:20Z");
    EXPECT_EQ(a.transaction_time, "2023-11-14T22:13:25Z");  // from modifiedTime
    ASSERT_TRUE(a.legs);
    EXPECT_EQ((*a.legs)[0].price, 187.25);

    const Order& b = orders.orders[1];  // what the server sent stays
    EXPECT_EQ(b.instrument, "MSFT");
    EXPECT_EQ(b.side, "SELL");
    EXPECT_EQ(b.tif, "GTC");
    EXPECT_EQ(b.transaction_time, "2023-11-14T22:13:22Z");  // lastFillTime wins
}

TEST(Dispatch, OrderFillIns) {
    // An empty optional means the field must stay unset, not merely be blank.
    struct Case {
        const char* order;
        std::optional<std::string> side;
        std::optional<std::string> instrument;
    };
    // Covers the edges of the derivations. Zero and -0.0 both count as BUY, and a quantity sent as
    // the string "100" is read as no quantity, so it gives no side but does not refuse the order.
    // Of the keys "b" and "a" the lower one is taken, while an empty object or an array gives no
    // instrument.
    const Case cases[] = {
        {R"({"quantity":-5})", "SELL", std::nullopt},
        {R"({"quantity":0})", "BUY", std::nullopt},
        {R"({"quantity":-0.0})", "BUY", std::nullopt},
        {R"({"quantity":"100"})", std::nullopt, std::nullopt},
        {R"({"instruments":{"b":1,"a":{}}})", std::nullopt, "a"},
        {R"({"instruments":{}})", std::nullopt, std::nullopt},
        {R"({"instruments":["x"]})", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // Each order is wrapped in brackets because the ORDERS body is a list.
        auto m = dispatch("ORDERS", (std::string("[") + c.order + "]").c_str());
        const auto& orders = as<wsmsg::Orders>(m);
        ASSERT_EQ(orders.orders.size(), 1u) << c.order;
        EXPECT_EQ(orders.orders[0].side, c.side) << c.order;
        EXPECT_EQ(orders.orders[0].instrument, c.instrument) << c.order;
        EXPECT_FALSE(orders.orders[0].account) << c.order;  // the envelope had no account id
        EXPECT_FALSE(orders.orders[0].tif) << c.order;
    }
    // A numeric account id in the envelope reaches the order as text.
    auto numbered = dispatch("ORDERS", "[{}]", 12345);
    EXPECT_EQ(as<wsmsg::Orders>(numbered).orders[0].account, "12345");
}

TEST(Dispatch, OrdersBodies) {
    ForcedDebug debug(stream_debug_switch(), true);
    LogCapture log;
    // An empty list is a real message saying there are no orders, and it keeps its account id; it
    // is not the same as an unusable body.
    auto empty = dispatch("ORDERS", "[]", "A1");
    EXPECT_EQ(as<wsmsg::Orders>(empty).account_id, "A1");
    EXPECT_TRUE(as<wsmsg::Orders>(empty).orders.empty());
    expect_unhandled(dispatch("ORDERS", "{}"), "ORDERS", "{}");
    // One bad order refuses the whole list: the valid "ok" entry is not delivered on its own, and
    // the body comes back complete.
    expect_unhandled(dispatch("ORDERS", R"([{"orderCode":"ok"},{"orderCode":7}])"), "ORDERS",
                     R"([{"orderCode":"ok"},{"orderCode":7}])");
    auto lines = log.lines();
    // Three raw-body lines, one per call, plus one failure line for each of the two refused
    // bodies. The raw line comes before its failure line, so the failures sit at 2 and 4.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "[ws] ORDERS raw body: []");
    EXPECT_EQ(lines[1], "[ws] ORDERS raw body: {}");
    EXPECT_TRUE(lines[2].starts_with("[ws] Failed to parse ORDERS body: invalid type: map")) << lines[2];
    EXPECT_TRUE(lines[4].starts_with("[ws] Failed to parse ORDERS body: invalid type: integer `7`")) << lines[4];
}

TEST(Dispatch, AccountsAndSwitch) {
    ForcedDebug debug(stream_debug_switch(), true);
    LogCapture log;
    // The second account has a number as its id and is still accepted.
    auto accounts = dispatch("ACCOUNTS",
                             R"({"currentAccount":{"id":"A1"},"availableAccounts":[{"id":"A1"},{"id":2}]})");
    EXPECT_EQ(as<wsmsg::Accounts>(accounts).available_accounts.size(), 2u);
    // An array is read by position, so the null stands for currentAccount and gives no current
    // account. The empty array below lacks even that place and is refused with the missing field
    // error.
    auto only_null = dispatch("ACCOUNTS", "[null]");
    EXPECT_FALSE(as<wsmsg::Accounts>(only_null).current_account);
    expect_unhandled(dispatch("ACCOUNTS", "[]"), "ACCOUNTS", "[]");

    EXPECT_EQ(as<wsmsg::AccountSwitched>(dispatch("ACCOUNT_SWITCHED", R"({"accountId":"A2"})")).account_id, "A2");
    // A number or an array in place of the expected shape still gives a switch message, only with
    // an empty id.
    EXPECT_EQ(as<wsmsg::AccountSwitched>(dispatch("ACCOUNT_SWITCHED", R"({"accountId":42})")).account_id, "");
    EXPECT_EQ(as<wsmsg::AccountSwitched>(dispatch("ACCOUNT_SWITCHED", R"(["A3"])")).account_id, "");
    auto lines = log.lines();
    // One line for the refused ACCOUNTS body and one for each of the three switches; the accepted
    // ACCOUNTS bodies print nothing.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "[ws] Failed to parse ACCOUNTS body: missing field `currentAccount`");
    EXPECT_EQ(lines[1], "[ws] ACCOUNT_SWITCHED to A2");
    EXPECT_EQ(lines[2], "[ws] ACCOUNT_SWITCHED to ");
}

TEST(Dispatch, Metrics) {
    ForcedDebug debug(stream_debug_switch(), true);
    LogCapture log;
    // Whole numbers are taken for figures as well: 20 is read as 20.0.
    auto m = dispatch("ACCOUNT_METRICS", R"({"allMetrics":{"equity":1000.5,"availableFunds":20}})", 12345);
    EXPECT_EQ(as<wsmsg::AccountMetrics>(m).account_id, "12345");
    EXPECT_EQ(as<wsmsg::AccountMetrics>(m).metrics.available_funds, 20.0);
    // Null figures and figures of the wrong type both end as Unhandled; only the log tells them
    // apart.
    expect_unhandled(dispatch("ACCOUNT_METRICS", R"({"allMetrics":null})"), "ACCOUNT_METRICS",
                     R"({"allMetrics":null})");
    expect_unhandled(dispatch("ACCOUNT_METRICS", R"({"allMetrics":5})"), "ACCOUNT_METRICS", R"({"allMetrics":5})");
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);  // nothing for the missing figures
    EXPECT_TRUE(lines[0].starts_with("[ws] Failed to parse ACCOUNT_METRICS body: ")) << lines[0];
}

TEST(Dispatch, PricesFromQuotesTradesAndSummaries) {
    // The first entry has no symbol and is dropped. The last has an empty symbol, which counts as
    // present, so three entries give two quotes.
    auto q = dispatch("QUOTE", R"([{"bid":1},{"symbol":"A","bid":1,"ask":2,"markPrice":1.5,"date":7},{"symbol":""}])");
    const auto& quotes = as<wsmsg::Quote>(q).quotes;
    ASSERT_EQ(quotes.size(), 2u);
    EXPECT_EQ(quotes[0], (PriceQuote{"A", 1.0, 2.0, 1.5, 7}));
    EXPECT_EQ(quotes[1].symbol, "");

    // The last price 9.5 lands in the field where the quote above holds its mark price, with bid
    // and ask empty.
    auto t = dispatch("TRADE", R"([{"symbol":"B","last":9.5,"time":8,"volume":100,"quantity":5,"lastDirection":-1}])");
    EXPECT_EQ(as<wsmsg::Trade>(t).quotes.at(0), (PriceQuote{"B", std::nullopt, std::nullopt, 9.5, 8}));
    // Volume is not passed on, yet a volume of the wrong type still refuses the body, because the
    // reader checks it.
    expect_unhandled(dispatch("TRADE", R"([{"symbol":"B","volume":"100"}])"), "TRADE",
                     R"([{"symbol":"B","volume":"100"}])");

    // A valid summary is handled but yields no quotes. The next body shows it is still read: a
    // fractional quantity of 1.5 makes it Unhandled.
    auto s = dispatch("SUMMARY", R"([{"symbol":"C","dayHigh":5,"openInterest":-3}])");
    EXPECT_TRUE(as<wsmsg::Summary>(s).quotes.empty());
    expect_unhandled(dispatch("SUMMARY", R"([{"quantity":1.5}])"), "SUMMARY", R"([{"quantity":1.5}])");
}

TEST(Dispatch, PositionsAndInstruments) {
    auto p = dispatch("POSITIONS",
                      R"([{"uid":"P1","positionKey":{"instrumentId":42,"positionCode":"PC"},"quantity":-10}])", "A1");
    const auto& positions = as<wsmsg::Positions>(p);
    EXPECT_EQ(positions.account_id, "A1");
    ASSERT_EQ(positions.positions.size(), 1u);
    // The instrument id is sent as the number 42 and held as text, as is the id 7 below.
    EXPECT_EQ(positions.positions[0].position_key->instrument_id, "42");
    expect_unhandled(dispatch("POSITIONS", R"([{"quantity":"1"}])"), "POSITIONS", R"([{"quantity":"1"}])");

    auto i = dispatch("INSTRUMENTS", R"([{"id":7,"symbol":"AAPL","precision":2}])");
    EXPECT_EQ(as<wsmsg::Instruments>(i).instruments.at(0).id, "7");
    expect_unhandled(dispatch("INSTRUMENTS", "{}"), "INSTRUMENTS", "{}");
}

TEST(Dispatch, SettingsAndRoutes) {
    ForcedDebug debug(stream_debug_switch(), true);
    LogCapture log;
    auto r = dispatch("XOLT_DEFAULT_BROKERAGE_ROUTING", R"({"defaultRoutes":{"A1":{"STOCK":"R1"}}})");
    EXPECT_EQ(as<wsmsg::DefaultRoutes>(r).routes.at("A1").at("STOCK"), "R1");
    auto empty = dispatch("USER_SETTINGS", R"({"settings":{}})");
    EXPECT_TRUE(as<wsmsg::UserSettings>(empty).settings.empty());
    auto s = dispatch("USER_SETTINGS", R"({"settings":{"K":"V","L":"W"}})");
    EXPECT_EQ(as<wsmsg::UserSettings>(s).settings.size(), 2u);
    // One value that is not a string refuses all the settings, including the good key "K".
    expect_unhandled(dispatch("USER_SETTINGS", R"({"settings":{"K":"V","N":1}})"), "USER_SETTINGS",
                     R"({"settings":{"K":"V","N":1}})");
    expect_unhandled(dispatch("USER_SETTINGS", "{}"), "USER_SETTINGS", "{}");
    expect_unhandled(dispatch("XOLT_DEFAULT_BROKERAGE_ROUTING", R"({"defaultRoutes":{"A1":"R"}})"),
                     "XOLT_DEFAULT_BROKERAGE_ROUTING", R"({"defaultRoutes":{"A1":"R"}})");
    auto lines = log.lines();
    // Three accepted bodies and three refused ones, one line each, in the order of the calls
    // above.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], R"([ws] DEFAULT_ROUTES: {"A1": {"STOCK": "R1"}})");
    EXPECT_EQ(lines[1], "[ws] USER_SETTINGS: 0 keys");
    EXPECT_EQ(lines[2], "[ws] USER_SETTINGS: 2 keys");
    EXPECT_TRUE(lines[3].starts_with("[ws] Failed to parse USER_SETTINGS: ")) << lines[3];
    EXPECT_TRUE(lines[5].starts_with("[ws] Failed to parse XOLT_DEFAULT_BROKERAGE_ROUTING: ")) << lines[5];
}

// The rejection line is printed whether or not debug logging is on.
TEST(Dispatch, OrderRejection) {
    // Debug is forced off, so any line captured here was printed regardless of the switch.
    ForcedDebug debug(stream_debug_switch(), false);
    LogCapture log;
    // The first three entries each fail one test: another category, an empty reason, parameters
    // that are not an object. The fourth is taken, and the fifth, though valid, is never reached.
    // Its orderKey is a number, so the code comes from orderCode.
    auto m = dispatch("MESSAGE", R"([
        {"messageCategory":"OTHER","parametersTO":{"orderStatus":"REJECTED","rejectReason":"no"}},
        {"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"REJECTED","rejectReason":""}},
        {"messageCategory":"TRADE_LOG","parametersTO":"text"},
        {"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"REJECTED","rejectReason":"Not enough buying power",
         "symbol":"AAPL","orderKey":123,"orderCode":"OC-9"}},
        {"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"REJECTED","rejectReason":"second"}}])");
    const auto& r = as<wsmsg::OrderRejection>(m);
    EXPECT_EQ(r.order_code, "OC-9");
    EXPECT_EQ(r.symbol, "AAPL");
    EXPECT_EQ(r.reason, "Not enough buying power");

    // With both codes present as strings, orderKey wins; a missing symbol is left empty and does
    // not stop the rejection.
    auto keyed = dispatch("MESSAGE", R"([{"messageCategory":"TRADE_LOG","parametersTO":{"orderStatus":"REJECTED",
        "rejectReason":"r","orderKey":"K1","orderCode":"C1"}}])");
    EXPECT_EQ(as<wsmsg::OrderRejection>(keyed).order_code, "K1");
    EXPECT_EQ(as<wsmsg::OrderRejection>(keyed).symbol, "");

    expect_unhandled(dispatch("MESSAGE", R"({"messageCategory":"TRADE_LOG"})"), "MESSAGE",
                     R"({"messageCategory":"TRADE_LOG"})");
    expect_unhandled(dispatch("MESSAGE", "[]"), "MESSAGE", "[]");
    // Exactly two lines: the refused bodies add none, and the "second" rejection is not reported.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"[ws] ORDER REJECTED: symbol=AAPL reason=Not enough buying power",
                                                     "[ws] ORDER REJECTED: symbol= reason=r"}));
}

// A lower-case name or a trailing space makes a type unknown. Unknown types return their body
// intact, nested values included, and the dispatcher logs nothing for them even with debug on.
TEST(Dispatch, TypesMatchExactly) {
    ForcedDebug debug(stream_debug_switch(), true);
    LogCapture log;
    expect_unhandled(dispatch("orders", "[]"), "orders", "[]");
    expect_unhandled(dispatch("ORDERS ", "[]"), "ORDERS ", "[]");
    expect_unhandled(dispatch("HEARTBEAT_X", R"({"a":[1,{"b":null}]})"), "HEARTBEAT_X", R"({"a":[1,{"b":null}]})");
    EXPECT_TRUE(log.lines().empty());
}

// Orders from the stream agree with the model's reader on "-0": an order id
// becomes "-0.0", never "0", and a version of -0 is refused as a float.
TEST(Dispatch, StreamOrdersAgreeWithTheModelOnMinusZero) {
    const char* bodies[] = {
        R"([{"orderId":-0,"orderChainId":-0,"quantity":-0,"limitPrice":-0}])",
        R"([{"orderId":"o-1","version":-0}])",
        R"([{"orderId":"o-1","createdTime":-0}])",
        R"([{"orderId":0,"version":0}])",
    };
    for (const char* body : bodies) {
        // Assembled as text and read by read_envelope, so that the stream's own parsing of -0 is
        // what gets tested.
        auto env = read_envelope(std::string(R"({"type":"ORDERS","accountId":"A","body":)") + body + "}");
        ASSERT_TRUE(env.has_value()) << body;
        WsMessage m = dispatch_message(std::move(*env));
        auto text = parse_json_text(body);
        ASSERT_TRUE(text.has_value()) << body;
        auto model = deserialize_orders(*text);
        // Where the model refuses the list, the stream must refuse it too; there are no fields
        // left to compare then.
        if (!model) {
            EXPECT_TRUE(std::holds_alternative<wsmsg::Unhandled>(m)) << body;
            continue;
        }
        auto* orders = std::get_if<wsmsg::Orders>(&m);
        ASSERT_NE(orders, nullptr) << body;
        ASSERT_EQ(orders->orders.size(), model->size()) << body;
        const Order& got = orders->orders[0];
        const Order& want = (*model)[0];
        EXPECT_EQ(got.order_id, want.order_id) << body;
        EXPECT_EQ(got.order_chain_id, want.order_chain_id) << body;
        EXPECT_EQ(got.version, want.version) << body;
        EXPECT_EQ(got.quantity.has_value(), want.quantity.has_value()) << body;
        if (got.quantity && want.quantity) {
            // The sign bit is compared because -0.0 == 0.0 is true, so an ordinary equality check
            // would miss a lost minus.
            EXPECT_EQ(std::signbit(*got.quantity), std::signbit(*want.quantity)) << body;
        }
    }
    // Agreement alone would also hold if both readers were wrong in the same way, so the expected
    // text is pinned down once here.
    auto env = read_envelope(std::string(R"({"type":"ORDERS","accountId":"A","body":)") + bodies[0] + "}");
    ASSERT_TRUE(env.has_value());
    WsMessage m = dispatch_message(std::move(*env));
    ASSERT_TRUE(std::holds_alternative<wsmsg::Orders>(m));
    EXPECT_EQ(std::get<wsmsg::Orders>(m).orders[0].order_id, "-0.0");
}

// A key repeated inside additionalFields, before or after other members, at
// the record's level or deeper: the stream takes the same instruments as the
// model's reader, or refuses the same ones.
TEST(Dispatch, StreamInstrumentsAgreeWithTheModelOnRepeatedKeys) {
    // Cases vary the order of a good and a bad value for the same key, other keys between them,
    // nesting, and additionalFields itself given twice or as null. The last one gives the
    // instrument as an array, read by position.
    const char* instruments[] = {
        R"({"symbol":"A","additionalFields":{"k":"1","k":"2"}})",
        R"({"additionalFields":{"k":"1","k":"2"},"symbol":"A"})",
        R"({"symbol":"A","additionalFields":{"k":1,"k":"2"}})",
        R"({"symbol":"A","additionalFields":{"k":"2","k":1}})",
        R"({"symbol":"A","additionalFields":{"k":"1","x":"0","k":"2"}})",
        R"({"symbol":"A","additionalFields":{"x":"0","k":"1","y":"0","k":"2","z":"0"}})",
        R"({"symbol":"A","additionalFields":{"k":{"k":"1","k":"2"}}})",
        R"({"symbol":"A","additionalFields":{"k":{"n":1},"k":"2"}})",
        R"({"symbol":"A","additionalFields":{"k":"2","k":{"n":1}}})",
        R"({"symbol":"A","additionalFields":{"k":"1"},"additionalFields":{"k":"2"}})",
        R"({"additionalFields":{"k":"1"},"symbol":"A","additionalFields":{"k":2}})",
        R"({"additionalFields":{"k":2},"symbol":"A","additionalFields":{"k":"1"}})",
        R"({"symbol":"A","additionalFields":{"k":"1"},"additionalFields":null})",
        R"({"symbol":"A","additionalFields":null,"additionalFields":{"k":"1"}})",
        R"({"symbol":"A","symbol":"B","additionalFields":{"k":"1","k":"2"}})",
        R"(["7","A","d","c","t",1,0.01,{"k":"1","k":"2"}])",
    };
    for (const char* one : instruments) {
        std::string body = std::string("[") + one + "]";
        // The body is joined in as raw text, since a parsed JSON object holds one value per key
        // and the repetition would be gone.
        auto env = read_envelope(R"({"type":"INSTRUMENTS","accountId":"A","body":)" + body + "}");
        ASSERT_TRUE(env.has_value()) << one;
        WsMessage m = dispatch_message(std::move(*env));
        auto text = parse_json_text(body);
        ASSERT_TRUE(text.has_value()) << one;
        auto model = deserialize_instruments(*text);
        auto* stream = std::get_if<wsmsg::Instruments>(&m);
        // Both must accept or both must refuse; either outcome passes, so the model's reader is
        // the measure here and no expected result is written per case.
        ASSERT_EQ(stream != nullptr, model.has_value()) << one;
        if (!stream) continue;
        ASSERT_EQ(stream->instruments.size(), 1u) << one;
        EXPECT_EQ(stream->instruments[0].additional_fields, (*model)[0].additional_fields) << one;
        EXPECT_EQ(stream->instruments[0].symbol, (*model)[0].symbol) << one;
    }
}

}  // namespace
}  // namespace qmx
