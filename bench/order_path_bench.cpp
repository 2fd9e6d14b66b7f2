// A market order from its command to the wire, without the window: the
// command dispatched on the calling thread (as the window's main loop does),
// the hand-over to the blocking pool, the broker's payload, the pre-check
// written and the order behind it, each timed to the fake DXtrade server's
// own stamp. The window benchmark (bench/window, hotkey) measures the same
// path with the page and WebKit's IPC in front of it; this one holds still
// under callgrind, so its instruction counts compare two builds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "commands/command_test_support.hpp"
#include "commands/invoke_handler.hpp"
#include "dxtrade/connect.hpp"
#include "dxtrade/dxtrade_test_support.hpp"
#include "testing/fake_dxtrade/dxtrade_script.hpp"
#include "testing/fake_dxtrade/fake_server.hpp"

namespace qmx::gui {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* ORDER_PATH = "/api/orders/single";
constexpr const char* PRE_CHECK_PATH = "/api/prospectiveMetrics/orders/single";
constexpr const char* MARKET_BUY = R"({"symbol":"AAPL","side":"BUY","orderType":"MARKET","quantity":1,"tif":"DAY"})";

double us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A paper session on the fake server, connected, its log lines kept off the terminal.
struct OrderSession {
    fake::FakeDxTrade server;
    test::ScopedLogin login;
    test::StderrCapture log;
    testing::TestHooks t;
    std::shared_ptr<GuiState> state;
    std::shared_ptr<testing::RecordingApp> app = std::make_shared<testing::RecordingApp>();
    bool connected = false;

    OrderSession() {
        server.add_stream_path("/client/connector");
        fake::serve_paper_session(server, "ACC1");
        server.set_route("POST", ORDER_PATH, fake::Reply::json(R"({"orderId":"O-77"})"));
        server.set_route("POST", PRE_CHECK_PATH, fake::Reply::json(R"({"metrics":{}})"));
        auto hooks = t.hooks();
        hooks.open_session = [](Config c) { return dxtrade_connect(c, test::fast_timings()); };
        state = std::make_shared<GuiState>(test::config_for(server.base_url(), "ACC1"), hooks);
        connected = testing::invoke(state, app, "connect") == CommandAnswer("null");
    }
    ~OrderSession() {
        if (connected) testing::invoke(state, app, "disconnect");
    }
};

// The command dispatched to the order at the server; the counters split it at
// the pre-check's arrival. Each order's answer is in, and a pause lets every
// thread go idle, before the next one starts, as between a trader's presses.
void BM_MarketOrderToWire(benchmark::State& st) {
    OrderSession s;
    if (!s.connected) {
        st.SkipWithError("connect failed");
        return;
    }
    std::size_t orders = s.server.requests_to("POST", ORDER_PATH).size();
    std::size_t checks = s.server.requests_to("POST", PRE_CHECK_PATH).size();
    std::vector<double> to_pre_check, pre_check_to_order;
    for (auto _ : st) {
        std::promise<CommandAnswer> answered;
        auto answer = answered.get_future();
        Invocation order{"place_order", MARKET_BUY, [&answered](CommandAnswer a) { answered.set_value(std::move(a)); }};
        auto start = Clock::now();
        invoke_handler(s.state, s.app, order);
        bool arrived = s.server.wait_requests("POST", ORDER_PATH, orders + 1) &&
                       s.server.wait_requests("POST", PRE_CHECK_PATH, checks + 1);
        if (!arrived || answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready || !answer.get()) {
            st.SkipWithError("the order did not go through");
            return;
        }
        auto placed = s.server.requests_to("POST", ORDER_PATH).at(orders++).arrived;
        auto checked = s.server.requests_to("POST", PRE_CHECK_PATH).at(checks++).arrived;
        st.SetIterationTime(std::chrono::duration<double>(placed - start).count());
        to_pre_check.push_back(us(checked - start));
        pre_check_to_order.push_back(us(placed - checked));
        // The pre-check's answer read and logged, the threads idle again.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    st.counters["to_pre_check_us_p50"] = median(to_pre_check);
    st.counters["pre_check_to_order_us_p50"] = median(pre_check_to_order);
}

BENCHMARK(BM_MarketOrderToWire)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace
}  // namespace qmx::gui
