#include "commands/refresh.hpp"

#include <gtest/gtest.h>

#include "commands/command_test_support.hpp"

namespace qmx::gui {
namespace {

using namespace testing;
using nlohmann::json;
using std::chrono::milliseconds;

std::chrono::system_clock::time_point at_ms(std::int64_t ms) {
    return std::chrono::system_clock::time_point(milliseconds(ms));
}

// The day window starts at New York midnight, in daylight and standard time and on both change days.
TEST(OrderHistoryWindow, NewYorkDay) {
    struct Case {
        std::int64_t now, from, to;
    };
    const Case cases[] = {
        {1'751'342'399'000, 1'751'256'000'000, 1'751'342'399'000},  // 2025-07-01T03:59:59Z: June 30 in NY
        {1'751'342'400'000, 1'751'342'400'000, 1'751'342'400'000},  // 2025-07-01T04:00:00Z: midnight July 1
        {1'741'575'600'000, 1'741'496'400'000, 1'741'575'600'000},  // 2025-03-10T03:00Z: March 9, still EST at midnight
        {1'762'084'800'000, 1'762'056'000'000, 1'762'084'800'000},  // 2025-11-02T12:00Z: midnight in EDT
        {1'751'342'399'999 + 0, 1'751'256'000'000, 1'751'342'399'999},
    };
    for (const auto& c : cases)
        EXPECT_EQ(order_history_window(at_ms(c.now)), (OrderHistoryWindow{c.from, c.to})) << c.now;
    // Sub-millisecond parts are dropped.
    auto fine = at_ms(1'751'342'400'000) + std::chrono::microseconds(999);
    EXPECT_EQ(order_history_window(fine).to_ms, 1'751'342'400'000);
}

struct RefreshFixture {
    TestHooks t;
    ScriptedSession s;
    std::shared_ptr<GuiState> state;
    std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();

    explicit RefreshFixture(std::string broker) : s(std::move(broker)) {
        s.initial_state.current_account = Account{.id = "ACC1"};
        Position p;
        p.symbol = "AAPL";
        p.quantity = 100;
        s.initial_state.positions = {p};
        t.add(s.take());
        auto hooks = t.hooks();
        hooks.now = [] { return at_ms(1'751'342'399'000); };
        state = std::make_shared<GuiState>(Config{}, hooks);
        EXPECT_EQ(invoke(state, app, "connect"), ok_null());
    }
    json positions() { return json::parse(*invoke(state, app, "get_state"))["state"]["positions"]; }
};

// A broker whose lists come by stream keeps the streamed positions; a real empty list from IBKR empties them.
TEST(Refresh, StreamBrokerListsAreNotApplied) {
    RefreshFixture dx("dxtrade");
    EXPECT_EQ(dx.positions().size(), 1u);
    EXPECT_EQ(dx.s.broker->last("request_order_history"), json({1'751'256'000'000, 1'751'342'399'000}));
    RefreshFixture ib("ibkr");
    EXPECT_EQ(ib.positions().size(), 0u);
}

// The window ends when the history is asked for, after the two list requests, not when the refresh began.
TEST(Refresh, WindowEndsAfterTheListRequests) {
    TestHooks t;
    ScriptedSession s("ibkr");
    auto clock = std::make_shared<std::atomic<std::int64_t>>(1'751'342'000'000);
    s.broker->on_get_positions = [clock] { *clock += 5'000; };  // a slow positions read
    t.add(s.take());
    auto hooks = t.hooks();
    hooks.now = [clock] { return at_ms(clock->load()); };
    auto state = std::make_shared<GuiState>(Config{}, hooks);
    auto app = std::make_shared<RecordingApp>();
    ASSERT_EQ(invoke(state, app, "connect"), ok_null());
    EXPECT_EQ(s.broker->last("request_order_history"), json({1'751'256'000'000, 1'751'342'005'000}));
}

// Failed requests print their lines and the held picture still goes out.
TEST(Refresh, FailuresAreLoggedAndPictureSent) {
    RefreshFixture f("ibkr");
    f.s.broker->positions_answer = fail(CoreError::http("down"));
    f.s.broker->orders_answer = fail(CoreError::http("down too"));
    f.s.broker->history_answer = fail(CoreError::http("no history"));
    auto before = f.app->events().size();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(invoke(f.state, f.app, "refresh"), ok_null());
    auto text = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(text.find("[refresh] get_positions failed: HTTP error: down\n"), std::string::npos);
    EXPECT_NE(text.find("[refresh] get_orders failed: HTTP error: down too\n"), std::string::npos);
    EXPECT_NE(text.find("[refresh] request_order_history failed: HTTP error: no history\n"), std::string::npos);
    ASSERT_EQ(f.app->events().size(), before + 1);
    EXPECT_EQ(f.app->events().back().event, "state-update");
}

// A snapshot task that dies prints its join error and publishes nothing.
TEST(Refresh, JoinFailurePublishesNothing) {
    RefreshFixture f("ibkr");
    f.s.broker->on_get_positions = [] { throw std::runtime_error("gone"); };
    auto before = f.app->events().size();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(invoke(f.state, f.app, "refresh"), ok_null());
    auto text = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(text.find("[refresh] task join error: task failed: gone\n"), std::string::npos) << text;
    EXPECT_EQ(f.app->events().size(), before);
}

}  // namespace
}  // namespace qmx::gui
