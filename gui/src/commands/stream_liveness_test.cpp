// The DXtrade stream's liveness as the page sees it: a link that went dead
// without a word ends the session like a closed stream does.
#include <gtest/gtest.h>

#include "commands/command_test_support.hpp"

namespace qmx::gui {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// After connect the server sends nothing more and answers no ping (a NAT
// time-out, a dropped Wi-Fi): the page is told "Disconnected" instead of
// showing frozen prices as live, and trading stops.
TEST(StreamLiveness, ASilentStreamEndsTheSession) {
    fake::FakeDxTrade server;
    test::ScopedLogin login;
    TestHooks t;
    auto app = std::make_shared<RecordingApp>();
    fake::serve_login(server);
    nlohmann::json account = fake::account_json("ACC1", true);
    fake::StreamScript script = fake::stream_with_accounts(fake::TRACKING_ID_1, account, {account});
    script.push_back(
        fake::StreamAction::send(fake::user_settings_frame({{"DEFAULT_ORDER_ROUTE_ACC1 STOCK", "SMART"}})));
    server.queue_stream_script(std::move(script), fake::ClientFrames::Ignored);
    auto hooks = t.hooks(100ms);
    hooks.open_session = [](Config c) {
        DxTradeTimings timings = test::fast_timings();
        timings.stream_ping_after = 100ms;
        timings.stream_lost_after = 1000ms;
        return dxtrade_connect(c, timings);
    };
    auto state = std::make_shared<GuiState>(test::config_for(server.base_url(), "ACC1"), hooks);

    ASSERT_EQ(invoke(state, app, "connect"), ok_null());
    ASSERT_TRUE(app->wait_for([](const auto& e) {
        return !e.empty() && e.back().event == "connection-status" &&
               e.back().payload == R"({"connected":false,"account":null,"status":"Disconnected"})";
    }));
    EXPECT_EQ(invoke(state, app, "place_order",
                     R"({"symbol":"AAPL","side":"BUY","orderType":"MARKET","quantity":1,"tif":"DAY"})"),
              err("Not connected"));
}

}  // namespace
}  // namespace qmx::gui
