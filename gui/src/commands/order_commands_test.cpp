#include "commands/order_commands.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "commands/command_test_support.hpp"
#include "testing/no_new_threads.hpp"

namespace qmx::gui {
namespace {

using namespace testing;
using nlohmann::json;

Position pos(std::optional<std::string> symbol, std::optional<double> qty, std::optional<std::string> code = {}) {
    Position p;
    p.symbol = std::move(symbol);
    p.quantity = qty;
    if (code) p.position_key = PositionKey{std::nullopt, code};
    return p;
}

Instrument inst(std::string symbol, std::string id) {
    Instrument i;
    i.symbol = std::move(symbol);
    i.id = std::move(id);
    return i;
}

struct Trading : SessionFixture {
    explicit Trading(std::vector<Position> positions, Runtime* own_runtime = nullptr) {
        runtime = own_runtime;
        s.initial_state.current_account = Account{.id = "ACC1"};
        s.initial_state.instruments = {inst("AAPL", "i-1"), inst("AAPL", "i-2")};
        // The refresh answers the same positions, so the picture keeps them.
        s.broker->positions_answer = positions;
        s.initial_state.positions = std::move(positions);
        EXPECT_EQ(connect(), ok_null());
    }
};

// The CLOSING mark: only the first position in the upper-cased symbol counts, with exact "SELL"/"BUY".
TEST(PlaceOrder, ClosingMarkAndInstrumentLookUp) {
    struct Case {
        std::vector<Position> positions;
        const char* side;
        json effect;
    };
    const Case cases[] = {
        {{pos("AAPL", 100)}, "SELL", "CLOSING"},
        {{pos("AAPL", 100)}, "BUY", nullptr},
        {{pos("AAPL", -100)}, "BUY", "CLOSING"},
        {{pos("AAPL", 100)}, "Sell", nullptr},
        {{pos("AAPL", 0), pos("AAPL", 50)}, "SELL", nullptr},
        {{pos("AAPL", std::nullopt)}, "SELL", nullptr},
        {{}, "SELL", nullptr},
    };
    for (const auto& c : cases) {
        Trading tr(c.positions);
        auto answer = tr.run("place_order", {{"symbol", "aapl"}, {"side", c.side}, {"orderType", "LIMIT"},
                                             {"quantity", 5}, {"price", 1.5}, {"stopPrice", nullptr}, {"tif", "GTC"}});
        EXPECT_EQ(answer, CommandAnswer("\"order placed\""));
        auto sent = tr.s.broker->last("place_order");
        EXPECT_EQ(sent["symbol"], "aapl");  // sent as typed
        EXPECT_EQ(sent["effect"], c.effect) << c.side;
        EXPECT_EQ(sent["instrument"], "i-1");
        EXPECT_EQ(sent["quantity"], 5.0);
        EXPECT_EQ(sent["price"], 1.5);
        EXPECT_EQ(sent["stop"], nullptr);
        EXPECT_EQ(sent["tif"], "GTC");
    }
}

// A refused order answers the broker's text and prints the FAILED line even without debug logging.
TEST(PlaceOrder, RefusalIsPrinted) {
    Trading tr({});
    tr.s.broker->on_place = []() -> Result<std::string> { return fail(CoreError::http("rejected: no funds")); };
    ::testing::internal::CaptureStderr();
    auto answer = tr.run("place_order", {{"symbol", "A"}, {"side", "BUY"}, {"orderType", "MARKET"}, {"quantity", 1},
                                         {"tif", "DAY"}});
    auto text = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, err("HTTP error: rejected: no funds"));
    EXPECT_NE(text.find("[order] FAILED: HTTP error: rejected: no funds\n"), std::string::npos);
}

TEST(CloseSymbolPosition, QuantityTable) {
    struct Case {
        double net, fraction, quantity;
    };
    const Case cases[] = {
        {101, 0.5, 51}, {-200, 0.25, 50}, {10, 0, 1},   {10, -1, 1},     {10, 1.0, 10},
        {10, 2.0, 10},  {10, 1e300, 10},  {0.3, 0.5, 0.3}, {100, 0.07, 8},
    };
    for (const auto& c : cases) EXPECT_EQ(closing_quantity(c.net, c.fraction), c.quantity) << c.net << " " << c.fraction;
}

// Side, type, the matching rules and the error texts of closing a symbol's position.
TEST(CloseSymbolPosition, OrdersAndErrors) {
    Trading tr({pos("AAPL", 101), pos(std::nullopt, -200, "MSFT"), pos("ZERO", 0)});
    EXPECT_EQ(tr.run("close_symbol_position", {{"symbol", "aapl"}, {"fraction", 0.5}}),
              CommandAnswer("\"order placed\""));
    auto sent = tr.s.broker->last("place_order");
    EXPECT_EQ(sent, json({{"symbol", "AAPL"}, {"side", "SELL"}, {"orderType", "MARKET"}, {"quantity", 51.0},
                          {"price", nullptr}, {"stop", nullptr}, {"tif", "DAY"}, {"effect", "CLOSING"},
                          {"instrument", "i-1"}}));
    EXPECT_EQ(tr.run("close_symbol_position", {{"symbol", "msft"}, {"fraction", 0.25}, {"price", 12.5}}),
              CommandAnswer("\"order placed\""));
    sent = tr.s.broker->last("place_order");
    EXPECT_EQ(sent["side"], "BUY");
    EXPECT_EQ(sent["quantity"], 50.0);
    EXPECT_EQ(sent["orderType"], "LIMIT");
    EXPECT_EQ(sent["price"], 12.5);
    EXPECT_EQ(tr.run("close_symbol_position", {{"symbol", "nope"}, {"fraction", 1}}), err("No position found for nope"));
    EXPECT_EQ(tr.run("close_symbol_position", {{"symbol", "zero"}, {"fraction", 1}}),
              err("Position for zero has zero quantity"));
    // After a disconnect the picture stays: no position still says so, a position says "Not connected".
    ASSERT_EQ(invoke(tr.state, tr.app, "disconnect"), ok_null());
    EXPECT_EQ(tr.run("close_symbol_position", {{"symbol", "nope"}, {"fraction", 1}}), err("No position found for nope"));
    EXPECT_EQ(tr.run("close_symbol_position", {{"symbol", "aapl"}, {"fraction", 1}}), err("Not connected"));
}

TEST(CancelAndClosePosition, PassedOnUnchanged) {
    Trading tr({});
    EXPECT_EQ(tr.run("cancel_order", {{"orderChainId", "ch-9"}}), CommandAnswer("\"cancelled\""));
    EXPECT_EQ(tr.s.broker->last("cancel_order"), json({"ACC1", "ch-9"}));
    EXPECT_EQ(tr.run("close_position", {{"positionCode", "pc"}, {"symbol", "aapl"}}), CommandAnswer("\"closed\""));
    EXPECT_EQ(tr.s.broker->last("close_position"), json({"pc", "aapl"}));

    TestHooks t;
    ScriptedSession s("ibkr");
    t.add(s.take());
    auto state = std::make_shared<GuiState>(Config{}, t.hooks());
    auto app = std::make_shared<RecordingApp>();
    ASSERT_EQ(invoke(state, app, "connect"), ok_null());
    EXPECT_EQ(invoke(state, app, "cancel_order", R"({"orderChainId":"1"})"), err("No account ID available"));
    EXPECT_EQ(s.broker->count("cancel_order"), 0);
}

// Starts one command as the shell does and hands back its answer to come.
std::future<CommandAnswer> start(Trading& tr, const char* command, const json& args) {
    auto promise = std::make_shared<std::promise<CommandAnswer>>();
    auto answer = promise->get_future();
    Invocation inv{command, args.dump(), [promise](CommandAnswer a) { promise->set_value(std::move(a)); }};
    EXPECT_TRUE(invoke_handler(tr.state, tr.app, inv));
    return answer;
}

// Every worker of the runtime taken by a job that waits until released. The
// jobs share their state, so a job still waking up never touches a holder
// that is gone; the holder waits until its jobs have left the workers.
class WorkersHeld {
public:
    explicit WorkersHeld(Runtime& rt) : shared_(std::make_shared<Shared>()), count_(rt.worker_count()) {
        for (std::size_t i = 0; i < count_; ++i)
            EXPECT_TRUE(rt.post([s = shared_] {
                std::unique_lock lock(s->mutex);
                ++s->started;
                s->changed.notify_all();
                s->changed.wait(lock, [&] { return s->released; });
                ++s->left;
                s->changed.notify_all();
            }));
        std::unique_lock lock(shared_->mutex);
        all_started_ = shared_->changed.wait_for(lock, std::chrono::seconds(10),
                                                 [&] { return shared_->started == count_; });
    }
    ~WorkersHeld() {
        release();
        std::unique_lock lock(shared_->mutex);
        shared_->changed.wait_for(lock, std::chrono::seconds(10), [&] { return shared_->left == shared_->started; });
    }
    bool all_started() const { return all_started_; }
    void release() {
        {
            std::lock_guard lock(shared_->mutex);
            shared_->released = true;
        }
        shared_->changed.notify_all();
    }

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        // guarded by mutex
        std::size_t started = 0;
        std::size_t left = 0;
        bool released = false;
    };
    std::shared_ptr<Shared> shared_;
    const std::size_t count_;
    bool all_started_ = false;
};

const json MARKET_BUY = {{"symbol", "aapl"}, {"side", "BUY"}, {"orderType", "MARKET"}, {"quantity", 1}, {"tif", "DAY"}};
const json CLOSE_ALL = {{"symbol", "aapl"}, {"fraction", 1.0}};

// An order goes to the broker from the thread that dispatched it: a hotkey
// never waits for a worker that some other command is holding.
TEST(PlaceOrder, ReachesTheBrokerWhileEveryWorkerIsBusy) {
    for (auto [command, args] : {std::pair{"place_order", MARKET_BUY}, std::pair{"close_symbol_position", CLOSE_ALL}}) {
        Trading tr({pos("AAPL", 100)});
        auto reached = std::make_shared<std::promise<void>>();
        tr.s.broker->on_place = [reached]() -> Result<std::string> {
            reached->set_value();
            return std::string("order placed");
        };
        WorkersHeld held(tr.state->runtime);
        ASSERT_TRUE(held.all_started());
        auto answer = start(tr, command, args);
        EXPECT_EQ(reached->get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready) << command;
        held.release();
        EXPECT_EQ(answer.get(), CommandAnswer("\"order placed\"")) << command;
    }
}

// A part of the state held by a slow step never holds up the dispatching
// thread: the order moves to a worker, waits there, and still goes out.
TEST(PlaceOrder, DispatchNeverWaitsOnAHeldPart) {
    using Hold = void (*)(GuiState&, const std::function<void()>&);
    const std::pair<const char*, Hold> parts[] = {
        {"account state", [](GuiState& s, const std::function<void()>& f) { s.account_state.with([&](auto&) { f(); }); }},
        {"broker", [](GuiState& s, const std::function<void()>& f) { s.broker.with([&](auto&) { f(); }); }},
    };
    for (auto [command, args] : {std::pair{"place_order", MARKET_BUY}, std::pair{"close_symbol_position", CLOSE_ALL}}) {
        for (auto [part, hold] : parts) {
            Trading tr({pos("AAPL", 100)});
            std::promise<void> holding, dispatched;
            bool dispatch_returned = false;
            std::thread holder([&, hold = hold] {
                hold(*tr.state, [&] {
                    holding.set_value();
                    dispatch_returned =
                        dispatched.get_future().wait_for(std::chrono::seconds(5)) == std::future_status::ready;
                });
            });
            holding.get_future().wait();
            auto answer = start(tr, command, args);
            dispatched.set_value();
            holder.join();
            EXPECT_TRUE(dispatch_returned) << command << " waited on the " << part;
            EXPECT_EQ(answer.get(), CommandAnswer("\"order placed\"")) << command << ", " << part;
        }
    }
}

// A runtime of the test's own, whose blocking threads end as soon as they are
// idle: once a session runs, its pump holds the only one. Never destroyed.
Runtime& runtime_without_idle_threads() {
    static Runtime* rt = new Runtime(2, 64, std::chrono::milliseconds(0));
    return *rt;
}

// Until the last idle blocking thread has ended: a call now needs a new one.
void until_no_idle_thread(Runtime& rt) {
    for (int i = 0; i < 500 && rt.run_blocking([] {}); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// A broker call for which no thread can be started answers at once, sends
// nothing, and the next call is served once threads can start again, while
// the pump still holds its thread.
TEST(OrderCommands, ACallWithoutAThreadAnswersAtOnce) {
    struct Call {
        const char* command;
        json args;
        const char* broker_call;
        CommandAnswer served;
    };
    const Call calls[] = {
        {"cancel_order", {{"orderChainId", "ch-1"}}, "cancel_order", "\"cancelled\""},
        {"place_order", MARKET_BUY, "place_order", "\"order placed\""},
        {"close_symbol_position", CLOSE_ALL, "place_order", "\"order placed\""},
    };
    Trading tr({pos("AAPL", 100)}, &runtime_without_idle_threads());
    for (const Call& c : calls) {
        const int before = tr.s.broker->count(c.broker_call);
        std::future<CommandAnswer> answer;
        {
            test::NoNewThreads no_threads;
            ASSERT_TRUE(no_threads.holds());
            until_no_idle_thread(tr.state->runtime);
            answer = start(tr, c.command, c.args);
            ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready)
                << c.command << " waits for a thread busy for the whole session";
        }
        EXPECT_EQ(answer.get(), err("Task join error: no blocking thread could be started")) << c.command;
        EXPECT_EQ(tr.s.broker->count(c.broker_call), before) << c.command;
        EXPECT_EQ(tr.run(c.command, c.args), c.served) << c.command;
        EXPECT_EQ(tr.s.broker->count(c.broker_call), before + 1) << c.command;
    }
}

}  // namespace
}  // namespace qmx::gui
