// A session's life against the fake servers when the server or the user gets
// in the way: a read the server sits on, a disconnect while a connect is
// still opening, a stream that overtakes a refresh, a switch whose answer
// never comes.
#include <algorithm>
#include <future>

#include <gtest/gtest.h>

#include "commands/command_test_support.hpp"
#include "commands/session_commands_test_support.hpp"
#include "ibkr/connect.hpp"
#include "ibkr/test_support.hpp"
#include "testing/fake_tws/fake_tws.hpp"

namespace qmx::gui {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using nlohmann::json;

bool shows_connected(const Emitted& e) {
    return e.event == "connection-status" && json::parse(e.payload)["connected"] == true;
}

// A disconnect sent while a connect still opens its session, or after the
// connect stored it but before it told the page, wins: the session is
// released, and the connect says so.
TEST(SessionLifecycle, ADisconnectDuringAConnectHolds) {
    struct Broker {
        const char* name;
        std::function<Config()> config;
        std::function<Result<BrokerSession>(Config)> open;
        std::function<bool()> released;  // the server saw the session's connection end
    };
    enum class Gap { Opening, Stored };
    for (Gap gap : {Gap::Opening, Gap::Stored}) {
        SCOPED_TRACE(gap == Gap::Opening ? "while opening" : "after the store");
        fake::FakeDxTrade dx;
        dx.add_stream_path("/client/connector");
        fake::serve_paper_session(dx, "ACC1");
        fake_tws::FakeTwsScript script;
        script.accounts = {"DU111"};
        fake_tws::FakeTws tws(script);
        test::ScopedLogin login;
        const std::vector<Broker> brokers{
            {"dxtrade", [&] { return test::config_for(dx.base_url(), "ACC1"); },
             [](Config c) { return dxtrade_connect(c, test::fast_timings()); }, [&] { return dx.wait_stream_end(0); }},
            {"ibkr",
             [&] {
                 Config c;
                 c.broker.broker_type = BrokerType::Ibkr;
                 c.broker.gateway_address = tws.address();
                 c.account.id = "DU111";
                 return c;
             },
             [](Config c) { return ibkr_connect(c); }, [&] { return tws.wait_for_closed(1, 10s); }},
        };
        for (const Broker& broker : brokers) {
            SCOPED_TRACE(broker.name);
            TestHooks t;
            auto hooks = t.hooks();
            auto hold = std::make_shared<Hold>();
            hold->arm();
            if (gap == Gap::Opening) {
                hooks.open_session = [h = Hold::hook(hold), open = broker.open](Config c) {
                    h();
                    return open(std::move(c));
                };
            } else {
                hooks.open_session = broker.open;
                hooks.session_stored = Hold::hook(hold);
            }
            auto state = std::make_shared<GuiState>(broker.config(), hooks);
            auto app = std::make_shared<RecordingApp>();

            auto connecting = std::async(std::launch::async, [&] { return invoke(state, app, "connect"); });
            ASSERT_TRUE(hold->wait_held());
            EXPECT_EQ(invoke(state, app, "disconnect"), ok_null());
            hold->release();
            EXPECT_EQ(connecting.get(), err("Connect cancelled by disconnect"));

            EXPECT_TRUE(broker.released());
            EXPECT_EQ(json::parse(*invoke(state, app, "get_state"))["connected"], false);
            auto events = app->events();
            EXPECT_TRUE(std::none_of(events.begin(), events.end(), shows_connected));
            ASSERT_FALSE(events.empty());
            EXPECT_EQ(events.back().payload, R"({"connected":false,"account":null,"status":"Disconnected"})");
            EXPECT_EQ(invoke(state, app, "place_order",
                             R"({"symbol":"AAPL","side":"BUY","orderType":"MARKET","quantity":1,"tif":"DAY"})"),
                      err("Not connected"));
        }
    }
}

// Lists a refresh fetched before the stream brought newer ones never replace
// them: not on the page, not in the journal. TWS sends the newer positions
// and the order's fill while the refresh holds its older lists.
TEST(SessionLifecycle, ARefreshNeverReplacesNewerStreamLists) {
    for (const char* caller : {"connect", "refresh"}) {
        SCOPED_TRACE(caller);
        fake_tws::FakeTwsScript script;
        script.accounts = {"DU111"};
        script.positions = {fake_tws::FakePosition{.symbol = "OLD"}};
        script.open_orders = {fake_tws::open_order_message(fake_tws::FakeOrder{}, 177)};
        fake_tws::FakeTws tws(script);
        TestHooks t;
        auto hooks = t.hooks();
        hooks.open_session = [](Config c) { return ibkr_connect(c, ibkr::test::fast_timings()); };
        auto hold = std::make_shared<Hold>();
        hooks.refresh_fetched = Hold::hook(hold);
        auto state = std::make_shared<GuiState>(ibkr::test::config_for(tws, "DU111"), hooks);
        auto app = std::make_shared<RecordingApp>();

        std::future<CommandAnswer> answer;
        if (std::string_view(caller) == "refresh") {
            ASSERT_EQ(invoke(state, app, "connect"), ok_null());
        }
        hold->arm();
        answer = std::async(std::launch::async, [&, caller] { return invoke(state, app, caller); });
        ASSERT_TRUE(hold->wait_held());
        tws.update([](fake_tws::FakeTwsScript& s) { s.positions = {fake_tws::FakePosition{.symbol = "NEW"}}; });
        tws.push({fake_tws::order_status_message(
            fake_tws::FakeStatus{.status = "Filled", .filled = "100", .remaining = "0", .avg_fill_price = "150.25"})});
        auto newest = [](const json& picture) {
            return picture["positions"].size() == 1 && picture["positions"][0]["symbol"] == "NEW" &&
                   picture["orders"].size() == 1 && picture["orders"][0]["status"] == "FILLED";
        };
        auto last_picture = [](const std::vector<Emitted>& events) {
            for (auto it = events.rbegin(); it != events.rend(); ++it)
                if (it->event == "state-update") return json::parse(it->payload)["state"];
            return json();
        };
        ASSERT_TRUE(app->wait_for([&](const auto& events) { return newest(last_picture(events)); }));
        // From here on the positions reads never complete, so no later poll hides what the refresh applies.
        tws.update([](fake_tws::FakeTwsScript& s) { s.positions_end = false; });
        hold->release();
        EXPECT_EQ(answer.get(), ok_null());
        EXPECT_TRUE(newest(last_picture(app->events()))) << last_picture(app->events()).dump();

        ASSERT_EQ(invoke(state, app, "disconnect"), ok_null());
        ASSERT_TRUE(journals_ended());
        auto statuses = journalled(t.dir / "orders.db", "1");
        ASSERT_FALSE(statuses.empty());
        EXPECT_EQ(statuses.back(), "FILLED") << ::testing::PrintToString(statuses);
    }
}

// The order history request of the connect's refresh held by the server:
// the stream's news reaches the page meanwhile, and the connect still
// answers, the refresh's failure logged with what did not answer.
TEST(SessionLifecycle, AHeldOrderHistoryHoldsNeitherTheConnectNorTheStream) {
    DxSession dx({}, [](GuiHooks& h) {
        h.open_session = [](Config c) {
            DxTradeTimings timings = test::fast_timings();
            timings.read_stall_timeout = 3'000ms;
            timings.read_answer_timeout = 3'000ms;
            return dxtrade_connect(c, timings);
        };
    });
    fake::Reply held = fake::Reply::json("");
    held.hold = true;
    dx.server.set_route("POST", "/api/orders/historyToOrders", held);
    test::StderrCapture log;

    auto connecting = std::async(std::launch::async, [&] { return invoke(dx.state, dx.app, "connect"); });
    ASSERT_TRUE(dx.server.wait_requests("POST", "/api/orders/historyToOrders", 1));
    dx.server.push(0, fake::envelope_frame("INSTRUMENTS", nullptr,
                                           json::parse(R"([{"id":7,"symbol":"MSFT","description":"Microsoft"}])")));
    EXPECT_TRUE(dx.app->wait_for(
        [](const auto& events) {
            return std::any_of(events.begin(), events.end(), [](const Emitted& e) {
                return e.event == "state-update" && e.payload.find("\"MSFT\"") != std::string::npos;
            });
        },
        2'500ms));
    EXPECT_NE(connecting.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(connecting.get(), ok_null());
    EXPECT_TRUE(log.wait_line("[refresh] request_order_history failed: HTTP error: Order history: "));
    dx.server.release_held();
}

// A switch whose answer never comes, and the server did switch: once the
// stream reports it, orders go to the account the page shows.
TEST(SessionLifecycle, AfterAnUnknownSwitchOrdersGoWhereThePageShows) {
    DxSession dx({fake::account_json("ACC1", true), fake::account_json("ACC2", true)}, [](GuiHooks& h) {
        h.open_session = [](Config c) {
            DxTradeTimings timings = test::fast_timings();
            timings.broker_answer_timeout = 800ms;
            return dxtrade_connect(c, timings);
        };
    });
    dx.server.set_route("POST", "/api/prospectiveMetrics/orders/single", fake::Reply::json("{}"));
    dx.server.set_route("POST", "/api/orders/single", fake::Reply::json(R"({"orderId":1})"));
    test::StderrCapture log;
    ASSERT_EQ(invoke(dx.state, dx.app, "connect"), ok_null());

    fake::Reply held = fake::Reply::json("");
    held.hold = true;
    dx.server.queue_route("POST", "/api/accounts/switch", held);
    // Posted again before the order, it sets the cookie the lost answer would have.
    dx.server.set_route("POST", "/api/accounts/switch", fake::Reply::json("").with_cookie("DXACCOUNT=ACC2; Path=/"));
    EXPECT_EQ(invoke(dx.state, dx.app, "switch_account", R"({"accountId":"ACC2"})"),
              err("Switch failed: HTTP error: Account switch outcome unknown: no answer from the server within 800 ms; "
                  "check the selected account"));
    dx.server.push(0, fake::envelope_frame("ACCOUNT_SWITCHED", nullptr, {{"accountId", "ACC2"}}));
    std::string shown;
    ASSERT_TRUE(dx.app->wait_for([&](const auto& events) {
        for (const Emitted& e : events) {
            if (e.event != "state-update") continue;
            auto id = json::parse(e.payload)["state"]["current_account"]["id"];
            shown = id.is_string() ? id.get<std::string>() : std::string();
        }
        return shown == "ACC2";
    }));
    auto placed = invoke(dx.state, dx.app, "place_order",
                         R"({"symbol":"AAPL","side":"BUY","orderType":"MARKET","quantity":1,"tif":"DAY"})");
    ASSERT_TRUE(placed.has_value()) << placed.error();
    auto orders = dx.server.requests_to("POST", "/api/orders/single");
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(json::parse(orders[0].body)["accountId"], shown);
    std::string cookie = orders[0].header("Cookie").value_or("");
    EXPECT_NE(cookie.find("DXACCOUNT=ACC2"), std::string::npos) << cookie;
    dx.server.release_held();
}

}  // namespace
}  // namespace qmx::gui
