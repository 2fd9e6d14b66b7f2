// DxTradeBroker's REST operations on the wire, against the fake server.
#include <algorithm>
#include <functional>
#include <future>
#include <regex>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dxtrade/broker.hpp"
#include "dxtrade/dxtrade_test_support.hpp"
#include "dxtrade/order_payload.hpp"
#include "dxtrade/session_debug.hpp"
#include "dxtrade/ws/ws_test_support.hpp"
#include "testing/fake_dxtrade/fake_server.hpp"
#include "testing/no_new_threads.hpp"
#include "testing/order_texts.hpp"

namespace qmx {
namespace {

using qmx::test::place_texts;

using namespace qmx::fake;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// An account of nullopt makes a session without a selected account, which changes some requests:
// close_position then leaves accountId out of its body. A stall shortens the session's time limits
// for the tests in which the server stays silent.
std::shared_ptr<DxTradeBroker> broker_for(const FakeDxTrade& server, std::optional<std::string> account = "ACC1",
                                          std::optional<std::string> route = std::nullopt,
                                          std::optional<std::chrono::milliseconds> stall = std::nullopt) {
    // The fields are filled by position, so their order here must follow the struct. TRACK-1 is
    // seen again in the tracking header and at the end of each order's request id, and the cookie
    // S=1 in the Cookie header. The stall fills both of the last two limits.
    return std::make_shared<DxTradeBroker>(DxTradeSessionFields{server.base_url(), "csrf-1", "TRACK-1",
                                                                std::move(route), HttpClient{}, CookieJar{{"S", "1"}},
                                                                std::move(account), false, stall, stall});
}

// Leaves the prices, the instrument id and the position effect at the ticket's defaults, so a test
// sets just what it is about. The default position effect goes out as OPENING.
OrderTicket order(Side side, OrderType type, double quantity) {
    OrderTicket o;
    o.symbol = "AAPL";
    o.side = side;
    o.order_type = type;
    o.quantity = quantity;
    o.time_in_force = TimeInForce::Day;
    return o;
}

// The request id is fixed at RID so that whole payloads can be compared as text. With no route the
// payload has no additionalParameters.
const OrderEnvelope TO_ACC1{"ACC1", std::nullopt, "RID"};

// The payload of an order, or the refusal that keeps it from being one.
Result<std::string> payload_of(const OrderTicket& o, const OrderEnvelope& envelope) {
    // The refusal has to come first: order_payload takes the order that carried_order hands back
    // and not the ticket itself, so a ticket that was refused has nothing to build from.
    auto carried = carried_order(o);
    if (!carried) return fail(std::move(carried.error()));
    return order_payload(*carried, envelope);
}

// Compares the raw text and not parsed JSON, because the key order and the spelling of numbers are
// part of what is checked. Keys come in alphabetical order, in the leg as well, the instrument id
// text 1234 becomes a bare number, and the quantity 100 has no decimal point.
TEST(OrderPayload, LimitBuyInKeyOrder) {
    OrderTicket o = order(Side::Buy, OrderType::Limit, 100);
    o.limit_price = 187.5;
    o.instrument_id = "1234";
    EXPECT_EQ(payload_of(o, TO_ACC1).value(),
              R"({"accountId":"ACC1","legs":[{"instrumentId":1234,"positionEffect":"OPENING","ratioQuantity":1,)"
              R"("symbol":"AAPL"}],"limitPrice":187.5,"orderSide":"BUY","orderType":"LIMIT","quantity":100,)"
              R"("requestId":"RID","timeInForce":"DAY"})");

    // A sell is told twice on the wire, by orderSide and by the sign of the quantity: 3 goes out
    // as -3.
    OrderTicket closing = order(Side::Sell, OrderType::Market, 3);
    closing.position_effect = PositionEffect::Closing;
    closing.time_in_force = TimeInForce::Gtc;
    // The envelope has a route here, unlike TO_ACC1, so additionalParameters appears with
    // DXBRO_ROUTING. The ticket has no instrument id, and the leg then omits that key.
    EXPECT_EQ(payload_of(closing, {"ACC1", "", "RID"}).value(),
              R"({"accountId":"ACC1","additionalParameters":{"DXBRO_ROUTING":""},"legs":[{"positionEffect":)"
              R"("CLOSING","ratioQuantity":1,"symbol":"AAPL"}],"orderSide":"SELL","orderType":"MARKET",)"
              R"("quantity":-3,"requestId":"RID","timeInForce":"GTC"})");
}

// Each type and time in force goes out in the server's word; what it cannot
// carry never becomes a payload.
TEST(OrderPayload, WireWordsAndWhatDxTradeCannotCarry) {
    // Gives back the refusal's display text in place of the field, so one table can hold accepted
    // and refused values side by side.
    auto field = [](const OrderTicket& o, const char* key) {
        auto payload = payload_of(o, TO_ACC1);
        if (!payload) return payload.error().display();
        auto j = nlohmann::json::parse(*payload);
        return j.contains(key) ? j[key].get<std::string>() : std::string("absent");
    };
    for (auto [type, word] : {std::pair{OrderType::Market, "MARKET"}, std::pair{OrderType::Limit, "LIMIT"},
                              std::pair{OrderType::Stop, "STOP"}, std::pair{OrderType::StopLimit, "STOP_LIMIT"},
                              std::pair{OrderType::StopMarket, "STOP_MARKET"}}) {
        // Both prices are set for each type, since LIMIT, STOP_LIMIT and STOP_MARKET are refused
        // when a price they need is missing. Here only the type's word is of interest.
        OrderTicket o = order(Side::Buy, type, 1);
        o.limit_price = 2;
        o.stop_price = 1;
        EXPECT_EQ(field(o, "orderType"), word);
    }
    struct Tif {
        TimeInForce tif;
        std::string sent;
    };
    // Only DAY and GTC have a word on the wire. The others must fail with a config error that
    // names the value, and not fall back to DAY.
    for (const Tif& c : {Tif{TimeInForce::Day, "DAY"}, Tif{TimeInForce::Gtc, "GTC"},
                         Tif{TimeInForce::Ioc, "config error: Unsupported time in force: IOC"},
                         Tif{TimeInForce::Gtd, "config error: Unsupported time in force: GTD"},
                         Tif{TimeInForce::Opg, "config error: Unsupported time in force: OPG"},
                         Tif{TimeInForce::Fok, "config error: Unsupported time in force: FOK"},
                         Tif{TimeInForce::Dtc, "config error: Unsupported time in force: DTC"},
                         Tif{TimeInForce::Auc, "config error: Unsupported time in force: AUC"}}) {
        OrderTicket o = order(Side::Sell, OrderType::Market, 1);
        o.time_in_force = c.tif;
        EXPECT_EQ(field(o, "timeInForce"), c.sent);
    }
    // The prices a type names come before the time in force.
    OrderTicket stop_limit = order(Side::Buy, OrderType::StopLimit, 1);
    stop_limit.stop_price = 1;
    stop_limit.time_in_force = TimeInForce::Ioc;
    // This ticket has two faults, no limit price and a time in force that cannot be carried. The
    // price error is the one that must come out.
    EXPECT_EQ(field(stop_limit, "orderType"), "config error: Limit price required for STOP_LIMIT orders");
}

TEST(OrderPayload, QuantityPricesAndInstrumentIds) {
    // Uses dump and not get, so that the way a number is written shows: a price of 10 reads as
    // 10.0 and would fail the test if it went out as 10.
    auto field = [](const OrderTicket& o, const std::string& key) {
        auto j = nlohmann::json::parse(payload_of(o, TO_ACC1).value());
        return j.contains(key) ? j[key].dump() : std::string("absent");
    };
    auto text_of = [](const OrderTicket& o) { return payload_of(o, TO_ACC1).value(); };
    struct Q {
        Side side;
        double q;
        std::string wire;
    };
    // The size comes from the magnitude and the sign from the side: a buy of -5 goes out as 5 and
    // a sell of 2.5 as -2.5. Whole numbers lose their decimal point, but zero keeps it and takes
    // the side's sign, 0.0 or -0.0. The payload step accepts zero and negative quantities;
    // place_order is where they are refused.
    for (const Q& c : {Q{Side::Sell, 100, "\"quantity\":-100,"}, Q{Side::Sell, 2.5, "\"quantity\":-2.5,"},
                       Q{Side::Buy, 0, "\"quantity\":0.0,"}, Q{Side::Sell, 0, "\"quantity\":-0.0,"},
                       Q{Side::Buy, -5, "\"quantity\":5,"}}) {
        EXPECT_NE(text_of(order(c.side, OrderType::Market, c.q)).find(c.wire), std::string::npos) << c.q;
    }

    // Both prices stay set while the type changes, which shows that the type decides what goes
    // out. MARKET drops the limit price, STOP drops its stop price too, and STOP_LIMIT sends both.
    OrderTicket market = order(Side::Buy, OrderType::Market, 1);
    market.limit_price = 10;
    market.stop_price = 9;
    EXPECT_EQ(field(market, "limitPrice"), "absent");
    OrderTicket stop = market;
    stop.order_type = OrderType::Stop;
    EXPECT_EQ(field(stop, "stopPrice"), "absent");
    OrderTicket stop_limit = market;
    stop_limit.order_type = OrderType::StopLimit;
    EXPECT_EQ(field(stop_limit, "limitPrice"), "10.0");
    EXPECT_EQ(field(stop_limit, "stopPrice"), "9.0");

    // An id that is not one whole integer is left out and the order is still built, without an
    // error. The row of twenty nines is beyond the 64-bit range, the doubled signs allow at most
    // one sign, and the last row shows that a leading space is not skipped.
    for (std::string bad : {"", "AAPL", "12x", "99999999999999999999", "++1", "+-7", "-+7", " 7"}) {
        OrderTicket o = order(Side::Buy, OrderType::Market, 1);
        o.instrument_id = bad;
        EXPECT_EQ(text_of(o).find("instrumentId"), std::string::npos) << bad;
    }
    // One leading sign is accepted. The plus is dropped because JSON numbers cannot start with
    // one.
    for (auto [text, wire] : {std::pair{"+42", "\"instrumentId\":42,"}, std::pair{"-7", "\"instrumentId\":-7,"}}) {
        OrderTicket o = order(Side::Buy, OrderType::Market, 1);
        o.instrument_id = text;
        EXPECT_NE(text_of(o).find(wire), std::string::npos) << text;
    }
}

// A quantity the wire cannot carry is refused before anything is sent, in
// a ticket made by hand as well.
TEST(PlaceOrder, UnrepresentableQuantityIsAnError) {
    FakeDxTrade server;
    auto broker = broker_for(server);
    // 1e19 is finite but above the largest signed 64-bit integer, about 9.22e18. 0.0 and -5.0
    // could be written to the wire, as the payload test shows, yet place_order refuses them as
    // well.
    for (double q : {std::numeric_limits<double>::infinity(), std::nan(""), 1e19, -1e300, 0.0, -5.0}) {
        auto r = broker->place_order(order(Side::Buy, OrderType::Market, q));
        ASSERT_FALSE(r.has_value());
        // The check reads text, which lacks the "config error: " prefix that display adds.
        EXPECT_TRUE(r.error().text.starts_with("Invalid order quantity: ")) << r.error().text;
    }
    // No route was set on the server, but it would still have recorded a request. The empty list
    // shows that neither the pre-check nor the order was sent.
    EXPECT_THAT(server.requests(), IsEmpty());
}

// Orders no broker takes are refused before the pre-check or the order goes out.
TEST(PlaceOrder, MalformedOrdersSendNothing) {
    FakeDxTrade server;
    auto broker = broker_for(server);
    // The members with defaults come last, so a row spells out type, symbol or stop price only
    // when that is what it tests.
    struct Bad {
        std::string side;
        double quantity;
        std::optional<double> price;
        std::string text;
        std::string type = "LIMIT";
        std::string symbol = "AAPL";
        std::optional<double> stop = std::nullopt;
    };
    // Each row has a single fault, so the expected text does not depend on the order of the
    // checks. The texts also fix how numbers are shown: -100 without decimals, -10.5 with them,
    // and NaN in this spelling.
    for (const Bad& b :
         {Bad{"BUY", -100, 10.0, "config error: Invalid order quantity: -100"},
          Bad{"BUY", 0, 10.0, "config error: Invalid order quantity: 0"},
          Bad{"SELL", std::nan(""), 10.0, "config error: Invalid order quantity: NaN"},
          Bad{"BUY", 5, -10.5, "config error: Invalid order price: -10.5"},
          Bad{"HOLD", 5, 10.0, "config error: Unsupported side: HOLD"},
          Bad{"BUY", 5, std::nullopt, "config error: Limit price required for LIMIT orders"},
          Bad{"BUY", 5, 10.0, "config error: Symbol required for orders", "LIMIT", ""},
          Bad{"SELL", 5, std::nullopt, "config error: Symbol required for orders", "MARKET", ""},
          Bad{"SELL", 5, std::nullopt, "config error: Stop price required for STOP_MARKET orders", "STOP_MARKET"},
          Bad{"SELL", 5, 9.0, "config error: Invalid order stop price: -9", "STOP_LIMIT", "AAPL", -9.0}}) {
        // The order goes in as texts, which is how a word such as HOLD can reach the side check at
        // all.
        auto r = place_texts(*broker, {b.symbol, b.side, b.type, b.quantity, b.price, b.stop, "DAY"});
        ASSERT_FALSE(r.has_value()) << b.text;
        EXPECT_EQ(r.error().display(), b.text);
    }
    EXPECT_THAT(server.requests(), IsEmpty());
}

// The pre-check goes first with the very same body; its failure only logs.
TEST(PlaceOrder, PreCheckThenOrderWithTheSamePayload) {
    FakeDxTrade server;
    // The 500 makes the pre-check fail while the order's own route succeeds, so the result must be
    // the order's reply.
    server.set_route("POST", "/api/prospectiveMetrics/orders/single", Reply::text("down", 500));
    server.set_route("POST", "/api/orders/single", Reply::json(R"({"orderId":1})"));
    auto broker = broker_for(server, "ACC1", "ROUTE-X");
    // Has to exist before the order is placed, or the first log lines would be missed.
    test::StderrCapture log;
    auto r = place_texts(*broker, {"AAPL", "BUY", "LIMIT", 100, 187.5, std::nullopt, "DAY"}, std::nullopt,
                         std::string("1234"));
    // The pre-check runs on a thread of its own and may end after place_texts has returned.
    // Reading the lines before its last message has come would make the count of four below depend
    // on timing.
    ASSERT_TRUE(log.wait_line("[order] pre-check failed (continuing): "));
    auto lines = log.lines();
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(*r, R"({"orderId":1})");

    auto pre = server.requests_to("POST", "/api/prospectiveMetrics/orders/single");
    auto placed = server.requests_to("POST", "/api/orders/single");
    ASSERT_EQ(pre.size(), 1u);
    ASSERT_EQ(placed.size(), 1u);
    // Equal bodies mean an equal request id too: the id is made once per order and not once per
    // request.
    EXPECT_EQ(pre[0].body, placed[0].body);
    // Two requests under way together cannot share a connection here, so the pre-check and the
    // order each use their own.
    EXPECT_NE(pre[0].connection, placed[0].connection);
    EXPECT_EQ(placed[0].header("X-Atmosphere-tracking-id"), "TRACK-1");
    EXPECT_EQ(placed[0].header("Cookie"), "S=1");
    auto body = nlohmann::json::parse(placed[0].body);
    // An order's id is a four-digit number without a leading zero followed by the session's
    // tracking id, for example gwt-uid-1234-TRACK-1.
    EXPECT_TRUE(std::regex_match(body["requestId"].get<std::string>(), std::regex("gwt-uid-[1-9][0-9]{3}-TRACK-1")));
    EXPECT_EQ(body["additionalParameters"]["DXBRO_ROUTING"], "ROUTE-X");
    std::string pre_url = server.base_url() + "/api/prospectiveMetrics/orders/single";
    // The pre-check's answer is logged when it comes, before or after the order goes out.
    ASSERT_EQ(lines.size(), 4u);
    // These two lines have a fixed order, because the payload is logged before the pre-check
    // starts.
    EXPECT_THAT(std::vector(lines.begin(), lines.begin() + 2),
                ElementsAre("[order] payload: " + placed[0].body, "[order] POST " + pre_url + " (pre-check)"));
    // The last two lines are written by different threads, so they are compared without regard to
    // order.
    EXPECT_THAT(std::vector(lines.begin() + 2, lines.end()),
                UnorderedElementsAre("[order] pre-check failed (continuing): " + pre_url + ": status code 500",
                                     "[order] POST " + server.base_url() + "/api/orders/single (order)"));
}

TEST(PlaceOrder, PreCheckFiguresAreLoggedAndARefusedOrderIsAnError) {
    FakeDxTrade server;
    // The reply has no estimatedBPEffect on purpose. The log line below must show 0.0000 for it,
    // while potentialDayTrader is found inside the nested metrics object.
    server.set_route("POST", "/api/prospectiveMetrics/orders/single",
                     Reply::json(R"({"resultingBP":12345.678,"metrics":{"potentialDayTrader":true}})"));
    server.set_route("POST", "/api/orders/single", Reply::text("bad", 400));
    auto broker = broker_for(server);
    test::StderrCapture log;
    auto r = place_texts(*broker, {"AAPL", "SELL", "MARKET", 10, std::nullopt, std::nullopt, "DAY"},
                         PositionEffect::Closing);
    ASSERT_FALSE(r.has_value());
    // A refusal carries the status, the full address and the server's body, so the user can read
    // the reason. It does not say that the outcome is unknown, since the server did answer.
    EXPECT_EQ(r.error(), CoreError::http("HTTP 400 from " + server.base_url() + "/api/orders/single: bad"));
    ASSERT_TRUE(log.wait_line("[order] pre-check: "));
    // resultingBP is rounded to two decimals, 12345.678 to 12345.68, and the effect is shown with
    // four. The figures are logged although the order itself failed.
    EXPECT_THAT(log.lines(), Contains("[order] pre-check: resultingBP=12345.68, estimatedBPEffect=0.0000, PDT=true"));
}

TEST(OrderOperations, CancelAndCloseSendTheirRequests) {
    FakeDxTrade server;
    server.set_route("DELETE", "/api/orders/cancel", Reply::json(R"({"cancelled":true})"));
    server.set_route("POST", "/api/positions/close", Reply::json(R"({"closed":true})"));
    auto broker = broker_for(server);
    // The account comes from the argument and not from the session, which has ACC1. The space in
    // it must be escaped as %20 in the query.
    EXPECT_EQ(broker->cancel_order("ACC 9", "CH-1").value(), R"({"cancelled":true})");
    EXPECT_EQ(server.requests_to("DELETE", "/api/orders/cancel").at(0).query, "accountId=ACC%209&orderChainId=CH-1");

    EXPECT_EQ(broker->close_position("PC1", "AAPL").value(), R"({"closed":true})");
    // The same close from a session without an account, to see what becomes of accountId in the
    // body.
    EXPECT_EQ(broker_for(server, std::nullopt)->close_position("PC1", "AAPL").value(), R"({"closed":true})");
    auto closes = server.requests_to("POST", "/api/positions/close");
    ASSERT_EQ(closes.size(), 2u);
    // The id of a close ends in a random version 4 UUID, where an order's id ends in the tracking
    // id. The fixed 4 and the class [89ab] are the version and variant digits of that format.
    std::regex shape(
        R"re(\{"positionKey":\{"accountId":"ACC1","positionCode":"PC1","symbol":"AAPL"\},)re"
        R"re("requestId":"gwt-uid-[1-9][0-9]{3}-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"\})re");
    EXPECT_TRUE(std::regex_match(closes[0].body, shape)) << closes[0].body;
    // Without an account the accountId key is left out altogether, neither null nor blank.
    EXPECT_TRUE(closes[1].body.starts_with(R"({"positionKey":{"positionCode":"PC1","symbol":"AAPL"},)"));
    // The first 13 characters are "gwt-uid-" (8), the number (4) and a dash (1). Cutting them off
    // compares the UUIDs alone, so two equal tails cannot hide behind different numbers.
    EXPECT_NE(nlohmann::json::parse(closes[0].body)["requestId"].get<std::string>().substr(13),
              nlohmann::json::parse(closes[1].body)["requestId"].get<std::string>().substr(13));

    // Replaces the standing reply set above, so the same call now meets a refusal.
    server.set_route("DELETE", "/api/orders/cancel", Reply::text("gone", 404));
    EXPECT_EQ(broker->cancel_order("ACC1", "CH-1").error().kind, CoreError::Kind::Http);
}

TEST(SearchSymbol, ReadsMatchesInServerOrder) {
    FakeDxTrade server;
    // A queued reply is used once, in the order queued, while one given to set_route stands for
    // each request. The three replies here serve the three searches below: matches, an object
    // without a root, and a page.
    server.queue_route(
        "GET", "/api/suggest/multiasset",
        Reply::json(R"({"root":{"suggests":[{"id":123,"name":"AAPL","description":"Apple Inc",)"
                    R"("type":"STOCK","exchange":"XNAS","tickSize":0.01},{"id":"A1"},{"id":true},{}]}})"));
    server.queue_route("GET", "/api/suggest/multiasset", Reply::json("{}"));
    server.queue_route("GET", "/api/suggest/multiasset", Reply::text("<html>"));
    auto broker = broker_for(server);

    auto found = broker->search_symbol("BRK B");
    ASSERT_TRUE(found.has_value()) << found.error().display();
    ASSERT_EQ(found->size(), 4u);
    // The server's numeric id 123 becomes the text "123". The next rows follow the same rule: a
    // text id stays as it is, true becomes "true", and a missing id is nullopt, with the match
    // itself kept.
    EXPECT_EQ((*found)[0], (SymbolMatch{"123", "AAPL", "Apple Inc", "STOCK", "XNAS", 0.01}));
    EXPECT_EQ((*found)[1].id, "A1");
    EXPECT_EQ((*found)[2].id, "true");
    EXPECT_EQ((*found)[3].id, std::nullopt);
    // instrumentTypes is sent twice, once per type, and not as one joined value.
    EXPECT_EQ(server.requests_to("GET", "/api/suggest/multiasset").at(0).query,
              "text=BRK%20B&instrumentTypes=STOCK&instrumentTypes=ETF&groupBy=NONE");

    // JSON without the expected keys counts as no matches and not as an error.
    EXPECT_THAT(broker->search_symbol("X").value(), IsEmpty());
    // A search changes nothing at the broker, so a page instead of JSON is a plain read error of
    // kind Io. The operations that change something report an unknown outcome for the same answer.
    auto garbled = broker->search_symbol("X");
    ASSERT_FALSE(garbled.has_value());
    EXPECT_EQ(garbled.error().kind, CoreError::Kind::Io);
    EXPECT_TRUE(garbled.error().text.starts_with("Failed to read JSON: "));
}

TEST(InstrumentInfo, ReadsOneInstrument) {
    FakeDxTrade server;
    // The first call gets the instrument and the second the 404, so one broker shows both results.
    server.queue_route("GET", "/api/instruments/info", Reply::json(R"({"id":"77","symbol":"MSFT"})"));
    server.queue_route("GET", "/api/instruments/info", Reply::text("none", 404));
    auto broker = broker_for(server);
    auto info = broker->get_instrument_info("MSFT");
    ASSERT_TRUE(info.has_value()) << info.error().display();
    EXPECT_EQ(info->symbol, "MSFT");
    // The time zone offset and the dividend flag are fixed parts of the query; the caller supplies
    // only the symbol.
    EXPECT_EQ(server.requests_to("GET", "/api/instruments/info").at(0).query,
              "symbol=MSFT&timezoneOffset=-300&withExDividends=true");
    EXPECT_EQ(broker->get_instrument_info("MSFT").error().kind, CoreError::Kind::Http);
}

// A refused quote subscription is an error the user sees; a refused
// instrument subscription is only logged.
TEST(SubscribeQuotes, SendsBothSubscriptionsAndReportsRefusedQuotes) {
    FakeDxTrade server;
    // This reply stands for both calls below, while the quote replies are queued as one success
    // and one refusal. The first call must succeed although its instrument subscription was
    // refused.
    server.set_route("PUT", "/api/instruments/subscribeInstrumentSymbols", Reply::text("no", 500));
    server.queue_route("PUT", "/api/marketdata", Reply::json("{}"));
    server.queue_route("PUT", "/api/marketdata", Reply::text("no", 500));
    auto broker = broker_for(server);
    EXPECT_TRUE(broker->subscribe_quotes({"AAPL", "MSFT"}).has_value());
    // An empty list is not a shortcut: both requests still go out, with empty arrays, as the
    // counts of two below confirm.
    auto refused = broker->subscribe_quotes({});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, CoreError::Kind::Http);

    auto instruments = server.requests_to("PUT", "/api/instruments/subscribeInstrumentSymbols");
    auto quotes = server.requests_to("PUT", "/api/marketdata");
    ASSERT_EQ(instruments.size(), 2u);
    ASSERT_EQ(quotes.size(), 2u);
    EXPECT_EQ(instruments[0].body, R"({"instruments":["AAPL","MSFT"]})");
    // symbolsToRemove is sent even when there is nothing to remove.
    EXPECT_EQ(quotes[0].body, R"({"symbolsToAdd":["AAPL","MSFT"],"symbolsToRemove":[]})");
    EXPECT_EQ(quotes[1].body, R"({"symbolsToAdd":[],"symbolsToRemove":[]})");
}

TEST(OrderHistory, PostsTheWindowAndReportsRefusal) {
    FakeDxTrade server;
    // Only one reply is queued, and it has no body. The first call must take that as success, and
    // the second finds the queue used up.
    server.queue_route("POST", "/api/orders/historyToOrders", Reply::json(""));
    auto broker = broker_for(server);
    EXPECT_TRUE(broker->request_order_history(1000, 2000).has_value());
    EXPECT_EQ(server.requests_to("POST", "/api/orders/historyToOrders").at(0).query, "from=1000&to=2000");
    auto refused = broker->request_order_history(1000, 2000);  // unrouted: 404
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().text.starts_with("HTTP 404 from "));
}

// A refused switch is an error and the orders keep going to the old account.
TEST(SwitchAccount, OnlyAnAcceptedSwitchSelectsTheAccount) {
    FakeDxTrade server;
    // Both replies set the same cookie with different values, so the jar tells which answer was
    // last taken in.
    server.queue_route("POST", "/api/accounts/switch", Reply::text("denied", 403).with_cookie("SW=1"));
    server.queue_route("POST", "/api/accounts/switch", Reply::json("").with_cookie("SW=2"));
    auto broker = broker_for(server);
    test::LogCapture log;
    auto refused = broker->switch_account("ACC2");
    log.lines();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(),
              CoreError::http("HTTP 403 from " + server.base_url() + "/api/accounts/switch?accountId=ACC2: denied"));
    // The selected account may change only after the server has accepted. Changing it earlier
    // would send later orders to an account the server did not switch to.
    EXPECT_EQ(broker->account_id(), "ACC1");
    // The refused answer's cookie is kept all the same: the cookie jar follows the server's
    // answers, the account only the accepted ones.
    EXPECT_EQ(broker->cookies().at("SW"), "1");

    ASSERT_TRUE(broker->switch_account("ACC2").has_value());
    EXPECT_EQ(broker->account_id(), "ACC2");
    EXPECT_EQ(broker->cookies().at("SW"), "2");
}

// A reply the server sits on until it is released or stops.
Reply silent_reply() {
    Reply r = Reply::json("{}");
    r.hold = true;
    return r;
}

// The result of `call` when it ends within 30 s; else the held replies go out
// (so the call can end) and there is none.
template <class Call>
auto ends_in_time(FakeDxTrade& server, Call call) -> std::optional<decltype(call())> {
    // A future from std::async waits in its destructor until the task has ended. That makes it
    // fine for the call to capture the caller's locals by reference, but it also means that
    // leaving this function can block.
    auto running = std::async(std::launch::async, std::move(call));
    if (running.wait_for(std::chrono::seconds(30)) == std::future_status::ready) return running.get();
    // Must come before the return: the destructor of running would otherwise wait on a call that
    // is itself waiting for the held reply, and the test would hang in place of failing.
    server.release_held();
    return std::nullopt;
}

// A pre-check the server never answers gives way to the order.
TEST(PlaceOrder, ASilentPreCheckDoesNotHoldTheOrderBack) {
    FakeDxTrade server;
    server.set_route("POST", "/api/prospectiveMetrics/orders/single", silent_reply());
    server.set_route("POST", "/api/orders/single", Reply::json(R"({"orderId":"placed"})"));
    // One second is far below the 30 s of ends_in_time, so slowness of the machine is not mistaken
    // for an order that waits on the pre-check.
    auto broker = broker_for(server, "ACC1", std::nullopt, std::chrono::seconds(1));
    test::StderrCapture log;
    auto placed = ends_in_time(server, [&] {
        return place_texts(*broker, {"AAPL", "BUY", "MARKET", 1, std::nullopt, std::nullopt, "DAY"});
    });
    // There are two layers to look at: the outer optional says whether the call ended in time, the
    // inner Result whether the order was accepted.
    ASSERT_TRUE(placed.has_value()) << "the order still waits for the silent pre-check";
    ASSERT_TRUE(placed->has_value()) << placed->error().display();
    EXPECT_EQ(**placed, R"({"orderId":"placed"})");
    EXPECT_EQ(server.requests_to("POST", "/api/orders/single").size(), 1u);
    // The pre-check is given up after its time-out, and says so.
    EXPECT_TRUE(log.wait_line("[order] pre-check failed (continuing): "));
}

// The pre-check is written first and the order right behind it: the order
// reaches the server while the server still sits on the pre-check, and the
// pre-check's answer is logged once it comes.
TEST(PlaceOrder, TheOrderGoesOutWhileThePreCheckIsUnanswered) {
    FakeDxTrade server;
    Reply held = Reply::json(R"({"resultingBP":1000,"estimatedBPEffect":-12.5})");
    held.hold = true;
    server.set_route("POST", "/api/prospectiveMetrics/orders/single", held);
    server.set_route("POST", "/api/orders/single", Reply::json(R"({"orderId":1})"));
    // The limit is set to two minutes so that it cannot help the order along. If the order waited
    // for the pre-check, it would not arrive within the 20 s allowed below.
    auto broker = broker_for(server, "ACC1", std::nullopt, std::chrono::minutes(2));
    test::StderrCapture log;
    // Placing runs on another thread because this one has to watch the server and release the held
    // reply.
    auto placing = std::async(std::launch::async, [&] {
        return place_texts(*broker, {"AAPL", "BUY", "MARKET", 1, std::nullopt, std::nullopt, "DAY"});
    });
    bool order_arrived = server.wait_requests("POST", "/api/orders/single", 1, std::chrono::seconds(20));
    // Taken before the release, so the list shows what had arrived while the pre-check was still
    // unanswered.
    auto arrivals = server.requests();
    // The release and the get come before the first ASSERT. A failed ASSERT returns from the test,
    // and the future's destructor would then wait for an order whose pre-check reply is still
    // held.
    server.release_held();
    auto placed = placing.get();
    ASSERT_TRUE(order_arrived) << "the order waits for the pre-check's answer";
    ASSERT_TRUE(placed.has_value()) << placed.error().display();
    ASSERT_EQ(arrivals.size(), 2u);
    // The server lists requests as they arrived, so the index proves the order of sending:
    // pre-check first, order second.
    EXPECT_EQ(arrivals[0].path, "/api/prospectiveMetrics/orders/single");
    EXPECT_EQ(arrivals[1].path, "/api/orders/single");
    EXPECT_NE(arrivals[0].connection, arrivals[1].connection);
    ASSERT_TRUE(log.wait_line("[order] pre-check: "));
    // 1000 is shown as 1000.00 and -12.5 as -12.5000. The reply has no metrics, and a missing day
    // trader flag reads as false.
    EXPECT_THAT(log.lines(), Contains("[order] pre-check: resultingBP=1000.00, estimatedBPEffect=-12.5000, PDT=false"));
}

// The stop types go out with the prices their payload carries.
TEST(PlaceOrder, StopOrdersGoOutWithTheirPrices) {
    FakeDxTrade server;
    // The pre-check has no route and gets a 404, which must not keep these orders from going out.
    server.set_route("POST", "/api/orders/single", Reply::json(R"({"orderId":1})"));
    auto broker = broker_for(server);
    struct Stop {
        std::string type;
        std::optional<double> limit;
        std::optional<double> stop;
        std::string limit_sent;  // the JSON sent, or "absent"
        std::string stop_sent;
    };
    // A STOP goes out without its stop price and is accepted even when none was given. STOP_MARKET
    // sends the stop price and drops the limit price of 9.0, and STOP_LIMIT sends both.
    const std::vector<Stop> cases = {
        {"STOP", std::nullopt, 9.5, "absent", "absent"},
        {"STOP", std::nullopt, std::nullopt, "absent", "absent"},
        {"STOP_MARKET", 9.0, 9.5, "absent", "9.5"},
        {"STOP_LIMIT", 9.25, 9.5, "9.25", "9.5"},
    };
    for (const Stop& c : cases) {
        auto r = place_texts(*broker, {"AAPL", "SELL", c.type, 10, c.limit, c.stop, "GTC"});
        // The streamed message is evaluated only when the check fails, so error() is not read on a
        // success.
        EXPECT_TRUE(r.has_value()) << c.type << ": " << r.error().display();
    }
    auto placed = server.requests_to("POST", "/api/orders/single");
    ASSERT_EQ(placed.size(), cases.size());
    auto sent = [](const nlohmann::json& j, const char* key) { return j.contains(key) ? j[key].dump() : "absent"; };
    // The orders were placed one after another, each finished before the next, so the request at
    // index i belongs to case i.
    for (size_t i = 0; i < cases.size(); ++i) {
        auto body = nlohmann::json::parse(placed[i].body);
        EXPECT_EQ(body["orderType"], cases[i].type);
        EXPECT_EQ(body["quantity"], -10);
        EXPECT_EQ(sent(body, "limitPrice"), cases[i].limit_sent) << cases[i].type;
        EXPECT_EQ(sent(body, "stopPrice"), cases[i].stop_sent) << cases[i].type;
    }
}

// A server that drops a request id it has seen would drop a second order:
// no id comes twice in a session, orders and closes alike.
TEST(PlaceOrder, RequestIdsNeverRepeatInASession) {
    FakeDxTrade server;
    server.set_route("POST", "/api/prospectiveMetrics/orders/single", Reply::json("{}"));
    server.set_route("POST", "/api/orders/single", Reply::json(R"({"orderId":1})"));
    server.set_route("POST", "/api/positions/close", Reply::json(R"({"closed":true})"));
    auto broker = broker_for(server);
    test::StderrCapture log;  // 2,000 lines nobody needs to see
    // 500 orders and a close at i = 0, 10, up to 490 make 550 ids out of the 9,000 four-digit
    // numbers. Numbers drawn at random would be expected to give about 16 equal pairs, so the test
    // would notice them.
    constexpr int orders = 500;
    for (int i = 0; i < orders; ++i) {
        ASSERT_TRUE(place_texts(*broker, {"AAPL", "BUY", "MARKET", 1, std::nullopt, std::nullopt, "DAY"}).has_value())
            << i;
        if (i % 10 == 0) {
            ASSERT_TRUE(broker->close_position("PC1", "AAPL").has_value()) << i;
        }
    }
    std::set<std::string> numbers;
    size_t sent = 0;
    // The pre-check path is left out because a pre-check repeats the id of its order and would
    // count as a duplicate.
    for (const auto& path : {"/api/orders/single", "/api/positions/close"}) {
        for (const auto& r : server.requests_to("POST", path)) {
            auto id = nlohmann::json::parse(r.body)["requestId"].get<std::string>();
            std::smatch m;
            // Only the four-digit number is captured. The tail cannot tell orders apart, since it
            // is the same tracking id for the whole session, so uniqueness rests on the number.
            ASSERT_TRUE(std::regex_match(id, m, std::regex("gwt-uid-([1-9][0-9]{3})-.+"))) << id;
            numbers.insert(m[1]);
            ++sent;
        }
    }
    // Makes sure that the ids of all 550 requests were looked at; otherwise the comparison below
    // could pass on a shorter list.
    EXPECT_EQ(sent, orders + orders / 10);
    EXPECT_EQ(numbers.size(), sent) << "a request id number came twice";
}

// The pre-check's thread starts on first use. When no thread can be started
// the order still goes out, the log says the pre-check was skipped, and the
// pre-check comes back once threads can start again.
TEST(PlaceOrder, WithoutAThreadForThePreCheckTheOrderStillGoesOut) {
    FakeDxTrade server;
    server.set_route("POST", "/api/prospectiveMetrics/orders/single", Reply::json("{}"));
    server.set_route("POST", "/api/orders/single", Reply::json(R"({"orderId":1})"));
    auto broker = broker_for(server);
    test::StderrCapture log;
    auto place = [&] { return place_texts(*broker, {"AAPL", "BUY", "MARKET", 1, std::nullopt, std::nullopt, "DAY"}); };
    // Declared outside the block so that the result can be checked once threads can be started
    // again.
    std::optional<Result<std::string>> placed;
    {
        // Threads are refused only while this object lives. The broker and the capture are made
        // before it, and the first order is placed inside it, since that is when the pre-check
        // thread would start.
        test::NoNewThreads no_threads;
        // Stops the test if the ban does not take effect, because a thread that did start would
        // make the rest prove nothing.
        ASSERT_TRUE(no_threads.holds());
        placed = place();
    }
    ASSERT_TRUE(placed->has_value()) << placed->error().display();
    EXPECT_EQ(server.requests_to("POST", "/api/orders/single").size(), 1u);
    // A skipped pre-check is not sent from the calling thread instead, where it could hold the
    // order up.
    EXPECT_THAT(server.requests_to("POST", "/api/prospectiveMetrics/orders/single"), IsEmpty());
    EXPECT_TRUE(log.wait_line("[order] pre-check skipped (no thread for it): "));

    // The failed start must not be remembered: this second order has to try the thread again.
    ASSERT_TRUE(place().has_value());
    // Waits for the arrival because place can return before the pre-check thread has written its
    // request.
    EXPECT_TRUE(server.wait_requests("POST", "/api/prospectiveMetrics/orders/single", 1, std::chrono::seconds(20)));
    EXPECT_EQ(server.requests_to("POST", "/api/orders/single").size(), 2u);
}

// Requests at the same time each ride a connection of their own, and the
// connections stay open for the requests after them.
TEST(HttpClient, ConcurrentRequestsEachHaveTheirOwnConnection) {
    FakeDxTrade server;
    // Holding the replies is what forces the overlap. Answered at once, the requests might follow
    // each other on a single connection.
    Reply held = Reply::json(R"({"symbol":"AAPL"})");
    held.hold = true;
    server.set_route("GET", "/api/instruments/info", held);
    auto broker = broker_for(server);
    constexpr size_t AT_ONCE = 6;
    // AT_ONCE requests, all under way at once: the server answers none
    // before it holds them all.
    auto round = [&](size_t asked_before) {
        // The results are collected as futures so that all the calls can be started before the
        // first one is waited for.
        std::vector<std::future<Result<Instrument>>> running;
        for (size_t i = 0; i < AT_ONCE; ++i)
            running.push_back(std::async(std::launch::async, [&] { return broker->get_instrument_info("AAPL"); }));
        // The server counts requests since it started, so each round adds those before it: it
        // waits for 6, then 12, then 18.
        ASSERT_TRUE(server.wait_requests("GET", "/api/instruments/info", asked_before + AT_ONCE));
        for (auto& r : running) {
            // Releases again at each poll and not just once, so a reply that comes to be held
            // after one release is freed by the next. 600 polls of 50 ms bound the wait to about
            // 30 s per request.
            for (int polls = 0; polls < 600 && r.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready;
                 ++polls)
                server.release_held();
            auto info = r.get();
            ASSERT_TRUE(info.has_value()) << info.error().display();
            EXPECT_EQ(info->symbol, "AAPL");
        }
    };
    round(0);
    EXPECT_EQ(server.connections_accepted(), AT_ONCE);
    // The second and third rounds must find the six connections of the first still open. The count
    // of accepted connections stays at 6 after 18 requests.
    round(AT_ONCE);
    round(2 * AT_ONCE);
    EXPECT_EQ(server.connections_accepted(), AT_ONCE);
    std::set<int> used;
    // The count of accepted connections alone would not show that each of them carried a request;
    // the set of connections used does.
    for (const auto& r : server.requests_to("GET", "/api/instruments/info")) used.insert(r.connection);
    EXPECT_EQ(used.size(), AT_ONCE);
}

// The requests that change something at the broker, each as a call that
// answers the body (the switch none), and the words of its outcome-unknown text.
struct ChangeOperation {
    std::string method;
    std::string path;
    std::function<Result<std::string>(DxTradeBroker&)> call;
    // The two words frame the error text: "Order" with "the orders table" gives "Order outcome
    // unknown: ...; check the orders table".
    std::string what;
    std::string where;
};

std::vector<ChangeOperation> change_operations() {
    // Brings the account switch, which returns no value, to the same signature as the others. The
    // entry below captures it by copy, because the returned list outlives this function's locals.
    auto as_text = [](Result<void> r) -> Result<std::string> {
        if (!r) return fail(r.error());
        return std::string();
    };
    // Tests run over this whole list, so an entry added here is checked for pages, encodings and
    // plain text answers too. Its path must be the one the call really uses, since the replies are
    // queued under it.
    return {
        {"POST", "/api/orders/single",
         [](DxTradeBroker& b) {
             return place_texts(b, {"AAPL", "BUY", "MARKET", 1, std::nullopt, std::nullopt, "DAY"});
         },
         "Order", "the orders table"},
        {"DELETE", "/api/orders/cancel", [](DxTradeBroker& b) { return b.cancel_order("ACC1", "C-9"); }, "Cancel",
         "the orders table"},
        {"POST", "/api/positions/close", [](DxTradeBroker& b) { return b.close_position("P-1", "AAPL"); },
         "Close position", "the positions table"},
        {"POST", "/api/accounts/switch", [as_text](DxTradeBroker& b) { return as_text(b.switch_account("ACC2")); },
         "Account switch", "the selected account"},
    };
}

// A 200 whose body is a page rather than the API's JSON (a portal or proxy in
// between) is no success: what became of the request is unknown. An empty
// body claims nothing and stays a success.
TEST(ApiAnswers, APageInPlaceOfJsonLeavesTheOutcomeUnknown) {
    const std::string page = "<html>sign in</html>";
    for (const ChangeOperation& c : change_operations()) {
        FakeDxTrade server;
        server.set_route("POST", "/api/prospectiveMetrics/orders/single", Reply::json("{}"));
        // The page comes with a cookie to see whether a portal can write into the session. The
        // empty answer is queued behind it for the second call.
        server.queue_route(c.method, c.path, Reply::text(page).with_cookie("PORTAL=1"));
        server.queue_route(c.method, c.path, Reply::json(""));
        auto broker = broker_for(server);
        test::LogCapture log;
        auto paged = c.call(*broker);
        // Read between the two calls, because the second switch is accepted and moves the account
        // to ACC2.
        auto account_after_page = broker->account_id();
        auto empty = c.call(*broker);
        log.lines();
        ASSERT_FALSE(paged.has_value()) << c.path << " took the page for an answer";
        EXPECT_EQ(paged.error(), CoreError::http(c.what + " outcome unknown: the server's answer is not JSON: " + page +
                                                 "; check " + c.where));
        EXPECT_TRUE(empty.has_value()) << c.path << ": " << empty.error().display();
        // Two calls and two requests: the page did not lead to a silent retry, which could have
        // booked an order twice.
        EXPECT_EQ(server.requests_to(c.method, c.path).size(), 2u) << c.path;
        // Unlike the cookie of a 403 from the API itself, the cookie that comes with a page must
        // not enter the jar.
        EXPECT_FALSE(broker->cookies().contains("PORTAL")) << c.path;
        EXPECT_EQ(account_after_page, "ACC1") << c.path;
    }
}

// An answer in another encoding (Latin-1 here) reaches the error text with
// each byte that is not UTF-8 as U+FFFD: the page shows the rest.
TEST(ApiAnswers, AnswerBytesThatAreNotUtf8AreReplacedInTheErrorText) {
    // In Latin-1 the byte FC is u with umlaut and DF is sharp s. Neither forms valid UTF-8 where
    // it stands here.
    const std::string refused = "Ung\xFCltige Order";
    const std::string page = "<html>Gr\xFC\xDF</html>";
    for (const ChangeOperation& c : change_operations()) {
        SCOPED_TRACE(c.path);
        FakeDxTrade server;
        server.set_route("POST", "/api/prospectiveMetrics/orders/single", Reply::json("{}"));
        // The two replies lead through two different error texts, the status refusal and the
        // unknown outcome, and both must replace the bytes.
        server.queue_route(c.method, c.path, Reply::text(refused, 400));
        server.queue_route(c.method, c.path, Reply::text(page));
        auto broker = broker_for(server);
        test::LogCapture log;
        auto status = c.call(*broker);
        auto paged = c.call(*broker);
        log.lines();
        ASSERT_FALSE(status.has_value());
        EXPECT_TRUE(status.error().text.ends_with(": Ung\uFFFDltige Order")) << status.error().text;
        ASSERT_FALSE(paged.has_value());
        // The replacement is made per byte: the two bytes FC and DF become two U+FFFD, and the
        // markup around them is unchanged.
        EXPECT_EQ(paged.error(), CoreError::http(c.what + " outcome unknown: the server's answer is not JSON: " +
                                                 "<html>Gr\uFFFD\uFFFD</html>; check " + c.where));
    }
}

// Any other 2xx body is the API's answer and a success, plain text included;
// JSON stays one whatever its type says. A page is told by its type or by
// its first character.
TEST(ApiAnswers, OnlyAPageLeavesTheOutcomeUnknown) {
    // An empty type leaves the Content-Type header off, which is a case of its own in the table
    // below.
    auto typed = [](std::string body, std::string type) {
        Reply r;
        r.body = std::move(body);
        if (!type.empty()) r.with_header("Content-Type", std::move(type));
        return r;
    };
    struct Answer {
        Reply reply;
        bool page;
    };
    // JSON under text/html is still an answer, so the body is tried as JSON before the type
    // counts. The type is matched without regard to case and with its charset ignored. In the last
    // row the type says plain text, but the first character after the white space is "<", which
    // marks a page.
    const std::vector<Answer> answers{
        {typed("OK", "text/plain"), false},
        {typed("accepted", ""), false},
        {typed(R"({"orderId":1})", "text/html"), false},
        {typed("sign in", "Text/HTML; charset=UTF-8"), true},
        {typed(" \r\n<!doctype html><p>sign in", "text/plain"), true},
    };
    for (const ChangeOperation& c : change_operations()) {
        FakeDxTrade server;
        server.set_route("POST", "/api/prospectiveMetrics/orders/single", Reply::json("{}"));
        // Queued in table order, so the call made for an answer in the loop below is the one that
        // receives it.
        for (const Answer& a : answers) server.queue_route(c.method, c.path, a.reply);
        auto broker = broker_for(server);
        for (const Answer& a : answers) {
            SCOPED_TRACE(c.path + " answered " + a.reply.body);
            test::LogCapture log;
            auto answer = c.call(*broker);
            log.lines();
            if (a.page) {
                ASSERT_FALSE(answer.has_value());
                EXPECT_EQ(answer.error(),
                          CoreError::http(c.what + " outcome unknown: the server's answer is not JSON: " +
                                          a.reply.body + "; check " + c.where));
            } else {
                ASSERT_TRUE(answer.has_value()) << answer.error().display();
                // The account switch returns no body, so there is nothing to compare with the
                // reply.
                if (c.what != "Account switch") {
                    EXPECT_EQ(*answer, a.reply.body);
                }
            }
        }
        EXPECT_EQ(server.requests_to(c.method, c.path).size(), answers.size());
    }
}

// A switch the server never answers holds the cookie jar, and with it every
// order and cancel: it gives up, keeps the account, and trading goes on.
TEST(SwitchAccount, ASilentServerDoesNotFreezeTheSession) {
    FakeDxTrade server;
    server.set_route("POST", "/api/accounts/switch", silent_reply());
    server.set_route("POST", "/api/orders/single", Reply::json(R"({"orderId":"placed"})"));
    // The session's limits are cut to one second, so the switch has to give up by itself long
    // before ends_in_time would release the reply.
    auto broker = broker_for(server, "ACC1", std::nullopt, std::chrono::seconds(1));
    auto switched = ends_in_time(server, [&] { return broker->switch_account("ACC2"); });
    ASSERT_TRUE(switched.has_value()) << "the switch still waits for the silent server";
    ASSERT_FALSE(switched->has_value());
    EXPECT_EQ(switched->error().kind, CoreError::Kind::Http);
    EXPECT_EQ(broker->account_id(), "ACC1");
    // Placed on the same broker after the failed switch: it can succeed only if the switch has let
    // go of the cookie jar.
    EXPECT_EQ(place_texts(*broker, {"AAPL", "BUY", "MARKET", 1, std::nullopt, std::nullopt, "DAY"}).value(),
              R"({"orderId":"placed"})");
}

// The server books a request and resets the connection before answering:
// nothing goes out a second time and the answer says the outcome is unknown.
// Each request rides a connection an earlier request left open, where
// libcurl would otherwise re-send it on a fresh one.
TEST(AtMostOnce, ABookedRequestWhoseConnectionDiesIsNotSentAgain) {
    struct Case {
        std::string method;
        std::string path;
        std::function<CoreError(DxTradeBroker&)> call;
        std::string text;
    };
    // An unexpected success is turned into a config error. That can never equal the expected Http
    // error, so the comparison below fails with a readable text and does not need a case of its
    // own.
    auto error_of = [](auto r) { return r ? CoreError::config("succeeded") : r.error(); };
    const std::string closed = "the connection closed before the server answered";
    for (const Case& c : std::vector<Case>{
             {"POST", "/api/orders/single",
              [&](DxTradeBroker& b) {
                  return error_of(place_texts(b, {"AAPL", "BUY", "MARKET", 1, std::nullopt, std::nullopt, "DAY"}));
              },
              "Order outcome unknown: " + closed + "; check the orders table"},
             {"DELETE", "/api/orders/cancel", [&](DxTradeBroker& b) { return error_of(b.cancel_order("ACC1", "C-9")); },
              "Cancel outcome unknown: " + closed + "; check the orders table"},
             {"POST", "/api/accounts/switch", [&](DxTradeBroker& b) { return error_of(b.switch_account("ACC2")); },
              "Account switch outcome unknown: " + closed + "; check the selected account"},
             {"POST", "/api/positions/close",
              [&](DxTradeBroker& b) { return error_of(b.close_position("P-1", "AAPL")); },
              "Close position outcome unknown: " + closed + "; check the positions table"},
         }) {
        // Each case has its own server and broker, so the request counts and the open connections
        // of one cannot affect the next.
        FakeDxTrade server;
        server.set_route("POST", "/api/prospectiveMetrics/orders/single", Reply::json("{}"));
        server.set_route("GET", "/api/instruments/info", Reply::json(R"({"symbol":"AAPL"})"));
        Reply booked_then_dropped = Reply::json("{}");
        // The server records the request and then closes the connection without a reply, so the
        // count below includes it.
        booked_then_dropped.drop = true;
        // The drop applies to the first request only. A second send would get the success set on
        // the next line and would show up as a missing error and a count of 2.
        server.queue_route(c.method, c.path, booked_then_dropped);
        server.set_route(c.method, c.path, Reply::json("{}"));  // what a second send would get
        auto broker = broker_for(server);
        // Without this earlier request the operation could start on a fresh connection, and the
        // re-send that libcurl does for reused ones would not be put to the test.
        ASSERT_TRUE(broker->get_instrument_info("AAPL").has_value());  // leaves a connection open
        test::LogCapture log;
        CoreError e = c.call(*broker);
        log.lines();
        EXPECT_EQ(e, CoreError::http(c.text)) << c.path;
        // The error text alone would not reveal a second send that failed as well; the count on
        // the server does.
        EXPECT_EQ(server.requests_to(c.method, c.path).size(), 1u) << c.path;
        if (c.path == "/api/accounts/switch") {
            EXPECT_EQ(broker->account_id(), "ACC1");
        }
    }
}

// Orders in a row keep one connection: no handshake per order. Their
// pre-checks keep a second one of their own.
TEST(AtMostOnce, OrdersInARowShareOneConnection) {
    FakeDxTrade server;
    server.set_route("POST", "/api/prospectiveMetrics/orders/single", Reply::json("{}"));
    server.set_route("POST", "/api/orders/single", Reply::json(R"({"orderId":1})"));
    auto broker = broker_for(server);
    test::StderrCapture log;
    // Counts the pre-checks whose answer has been logged. After that a pre-check no longer needs
    // its connection, and the next one can take it over.
    auto pre_checks_answered = [&] {
        auto lines = log.lines();
        return std::count_if(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.starts_with("[order] pre-check response: "); });
    };
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(place_texts(*broker, {"AAPL", "BUY", "MARKET", 1, std::nullopt, std::nullopt, "DAY"}).has_value());
        // A pre-check still unanswered would rightly take a connection of its own.
        for (int polls = 0; pre_checks_answered() <= i && polls < 1000; ++polls)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Expects exactly one more answer per order. The polling above gives up after 1000 rounds
        // of 10 ms, about 10 s, and a pre-check that never answered fails here.
        ASSERT_EQ(pre_checks_answered(), i + 1);
    }
    auto orders = server.requests_to("POST", "/api/orders/single");
    ASSERT_EQ(orders.size(), 3u);
    EXPECT_EQ(orders[1].connection, orders[0].connection);
    EXPECT_EQ(orders[2].connection, orders[0].connection);
    ASSERT_TRUE(server.wait_requests("POST", "/api/prospectiveMetrics/orders/single", 3));
    auto pre_checks = server.requests_to("POST", "/api/prospectiveMetrics/orders/single");
    EXPECT_EQ(pre_checks[1].connection, pre_checks[0].connection);
    EXPECT_EQ(pre_checks[2].connection, pre_checks[0].connection);
    // Six requests on two connections, one for the three orders and one for the three pre-checks.
    EXPECT_EQ(server.connections_accepted(), 2u);
}

// An API call redirected (to the login page of an expired session) is a
// refusal, never a success carrying the page.
TEST(ApiAnswers, ARedirectIsARefusal) {
    FakeDxTrade server;
    // The login page would answer with a 200, so a client that followed the redirect would take
    // the page for a success.
    server.set_route("GET", "/login", Reply::text("<html>login</html>"));
    // Covers three operations that change something and, with the search, one that only reads: the
    // rule is the same for both kinds.
    for (auto [method, path] : {std::pair{"POST", "/api/orders/single"}, std::pair{"DELETE", "/api/orders/cancel"},
                                std::pair{"POST", "/api/accounts/switch"}, std::pair{"GET", "/api/suggest/multiasset"}})
        server.set_route(method, path, Reply::redirect(302, server.base_url() + "/login"));
    server.set_route("POST", "/api/prospectiveMetrics/orders/single", Reply::json("{}"));
    auto broker = broker_for(server);
    // The text must name the address that was called, with its query, and not the login page it
    // pointed to.
    auto expired = [&](const std::string& path_and_query) {
        return CoreError::http("HTTP 302 from " + server.base_url() + path_and_query +
                               ": the session may have expired");
    };
    test::LogCapture log;
    auto placed = place_texts(*broker, {"AAPL", "BUY", "MARKET", 1, std::nullopt, std::nullopt, "DAY"});
    auto cancelled = broker->cancel_order("ACC1", "C-1");
    auto switched = broker->switch_account("ACC2");
    auto found = broker->search_symbol("AAPL");
    log.lines();
    ASSERT_FALSE(placed.has_value());
    // A redirect is a definite refusal: the order was not taken, so the text does not speak of an
    // unknown outcome.
    EXPECT_EQ(placed.error(), expired("/api/orders/single"));
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_EQ(cancelled.error(), expired("/api/orders/cancel?accountId=ACC1&orderChainId=C-1"));
    ASSERT_FALSE(switched.has_value());
    EXPECT_EQ(switched.error(), expired("/api/accounts/switch?accountId=ACC2"));
    EXPECT_EQ(broker->account_id(), "ACC1");
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error(),
              expired("/api/suggest/multiasset?text=AAPL&instrumentTypes=STOCK&instrumentTypes=ETF&groupBy=NONE"));
    // Shows that the redirect was not followed at all, which the error texts alone would not
    // prove.
    EXPECT_THAT(server.requests_to("GET", "/login"), IsEmpty());
}

// An order the server sits on answers within the bound, outcome unknown, sent once.
TEST(AtMostOnce, AnOrderWithoutAnswerEndsWithinTheBound) {
    FakeDxTrade server;
    server.set_route("POST", "/api/prospectiveMetrics/orders/single", Reply::json("{}"));
    Reply held = Reply::json("{}");
    held.hold = true;
    server.set_route("POST", "/api/orders/single", held);
    // Built here and not through broker_for, because answer_timeout is the limit under test and
    // broker_for has no parameter for it.
    DxTradeSessionFields fields{server.base_url(),   "csrf-1", "TRACK-1",    std::nullopt, HttpClient{}, CookieJar{},
                                std::string("ACC1"), false,    std::nullopt, std::nullopt};
    fields.answer_timeout = std::chrono::milliseconds(300);
    auto broker = std::make_shared<DxTradeBroker>(std::move(fields));
    test::LogCapture log;
    auto placed = place_texts(*broker, {"AAPL", "BUY", "MARKET", 1, std::nullopt, std::nullopt, "DAY"});
    log.lines();
    ASSERT_FALSE(placed.has_value());
    // The bound appears in the text with the configured value, 300 ms. The error says the outcome
    // is unknown because the server did receive the order and may still book it.
    EXPECT_EQ(placed.error(), CoreError::http("Order outcome unknown: no answer from the server within 300 ms; "
                                              "check the orders table"));
    EXPECT_EQ(server.requests_to("POST", "/api/orders/single").size(), 1u);
}

TEST(ShortLocates, RequestAcceptAndDecline) {
    FakeDxTrade server;
    server.set_route("POST", "/api/shortlocate/issue", Reply::json("ok"));
    server.set_route("POST", "/api/shortlocate/accept", Reply::json("ok"));
    server.set_route("POST", "/api/shortlocate/decline", Reply::text("conflict", 409));
    auto broker = broker_for(server);
    {
        // The [sls] lines are checked with the session's debug switch forced on. The block ends
        // the forcing, and the capture with it, before the other locate calls.
        ForcedDebug debug(session_debug_switch(), true);
        test::LogCapture log;
        EXPECT_TRUE(broker->request_short_locate("GME", 500, "LOCATE1").has_value());
        // ElementsAre allows no further line, so the request must log exactly its address and the
        // answer.
        EXPECT_THAT(log.lines(), ElementsAre("[sls] POST " + server.base_url() +
                                                 "/api/shortlocate/issue?accountId=ACC1&symbol=GME&quantity=500",
                                             "[sls] issue response: ok"));
    }
    // A session without an account still sends the request, with accountId present but blank. That
    // differs from closing a position, where the key is dropped.
    EXPECT_TRUE(broker_for(server, std::nullopt)->request_short_locate("GME", 500, "LOCATE1").has_value());
    EXPECT_TRUE(broker->accept_short_locate("L77").has_value());
    auto declined = broker->decline_short_locate("L77");

    auto issues = server.requests_to("POST", "/api/shortlocate/issue");
    ASSERT_EQ(issues.size(), 2u);
    EXPECT_EQ(issues[0].query, "accountId=ACC1&symbol=GME&quantity=500");
    EXPECT_EQ(issues[1].query, "accountId=&symbol=GME&quantity=500");
    // All the parameters travel in the query, and the body stays empty.
    EXPECT_EQ(issues[0].body, "");
    EXPECT_EQ(server.requests_to("POST", "/api/shortlocate/accept").at(0).query,
              "accountId=ACC1&shortLocateOrderId=L77");
    // The same id goes out under different names: shortLocateOrderId when accepting, locateId when
    // declining.
    EXPECT_EQ(server.requests_to("POST", "/api/shortlocate/decline").at(0).query, "accountId=ACC1&locateId=L77");
    ASSERT_FALSE(declined.has_value());
    // A refused locate has its own wording, with the address and the status code. The server's
    // body, "conflict", is not part of it.
    EXPECT_EQ(declined.error(),
              CoreError::http("Short locate decline failed: " + server.base_url() +
                              "/api/shortlocate/decline?accountId=ACC1&locateId=L77: status code 409"));
}

// A locate request the server sits on is sent once and fails within the
// bound with the operation's own text, which says the outcome is unknown.
TEST(ShortLocates, UnansweredRequestsFailWithTheirOwnText) {
    struct Case {
        std::string path;
        std::function<Result<void>(DxTradeBroker&)> call;
        std::string verb;
    };
    // One server and one broker serve all three cases. That works because each case has its own
    // path, so the counts do not mix.
    FakeDxTrade server;
    Reply held = Reply::json("{}");
    held.hold = true;
    DxTradeSessionFields fields{server.base_url(),   "csrf-1", "TRACK-1",    std::nullopt, HttpClient{}, CookieJar{},
                                std::string("ACC1"), false,    std::nullopt, std::nullopt};
    // Short enough that three unanswered calls in a row take about a second in all.
    fields.answer_timeout = std::chrono::milliseconds(300);
    auto broker = std::make_shared<DxTradeBroker>(std::move(fields));
    for (const Case& c : std::vector<Case>{
             {"/api/shortlocate/issue", [](DxTradeBroker& b) { return b.request_short_locate("GME", 500, "L1"); },
              "issue"},
             {"/api/shortlocate/accept", [](DxTradeBroker& b) { return b.accept_short_locate("L77"); }, "accept"},
             {"/api/shortlocate/decline", [](DxTradeBroker& b) { return b.decline_short_locate("L77"); }, "decline"},
         }) {
        server.set_route("POST", c.path, held);
        auto answered = c.call(*broker);
        ASSERT_FALSE(answered.has_value()) << c.path;
        // The verb is put into a shared text, for example "Short locate issue failed: outcome
        // unknown: ...". The user is pointed to the short locates and not to the orders table.
        EXPECT_EQ(answered.error(),
                  CoreError::http("Short locate " + c.verb +
                                  " failed: outcome unknown: no answer from the server within 300 ms; "
                                  "check the short locates"));
        EXPECT_EQ(server.requests_to("POST", c.path).size(), 1u) << c.path;
    }
}

TEST(DxTradeBroker, OperationsWithoutRequests) {
    FakeDxTrade server;
    auto broker = broker_for(server);
    // Positions and orders are read from what the broker already holds, which is nothing in a new
    // session. They must answer with an empty list and not with an error.
    EXPECT_THAT(broker->get_positions().value(), IsEmpty());
    EXPECT_THAT(broker->get_orders().value(), IsEmpty());
    EXPECT_EQ(broker->broker_name(), "dxtrade");
    broker->disconnect();
    // Checked after disconnect, so this shows that disconnecting sends nothing to the server
    // either.
    EXPECT_THAT(server.requests(), IsEmpty());
}

}  // namespace
}  // namespace qmx
