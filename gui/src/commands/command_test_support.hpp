// Test doubles of the command layer's tests: a shell that records what it is
// sent, a broker that records its calls and answers from a script, a way to
// run one command to its answer, and a state whose connect logs in to the
// fake DXtrade server.
#pragma once

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/invoke_handler.hpp"
#include "dxtrade/connect.hpp"
#include "dxtrade/dxtrade_test_support.hpp"
#include "kernel/app_handle.hpp"
#include "kernel/gui_state.hpp"
#include "model/broker.hpp"
#include "testing/fake_dxtrade/atmosphere_frames.hpp"
#include "testing/fake_dxtrade/dxtrade_script.hpp"
#include "testing/fake_dxtrade/fake_server.hpp"

namespace qmx::gui::testing {

struct Emitted {
    std::string event;
    std::string payload;
};

// Events may arrive from other threads while a test waits, so they sit behind a mutex. close_error
// has no guard: set it before running the command that closes the window.
class RecordingApp : public AppHandle {
public:
    void emit(std::string_view event, std::string payload_json) override {
        {
            std::lock_guard lock(mutex_);
            events_.push_back({std::string(event), std::move(payload_json)});
        }
        // Notified after the lock is released, so a woken waiter can take the mutex at once.
        changed_.notify_all();
    }
    std::expected<void, std::string> close_window() override {
        ++close_calls;
        // An empty close_error means success; any other text becomes the failure. The call is
        // counted either way.
        if (close_error.empty()) return {};
        return std::unexpected(close_error);
    }

    std::vector<Emitted> events() {
        std::lock_guard lock(mutex_);
        // Returns a copy, so a test can walk it while more events come in.
        return events_;
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (auto& e : events()) out.push_back(e.event);
        return out;
    }
    // Waits, bounded, until `done` holds for the events seen so far.
    bool wait_for(const std::function<bool(const std::vector<Emitted>&)>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        // The predicate runs with mutex_ held, so it must use its argument and not call events()
        // or names(), which lock the same mutex. It is tested before the first wait, so events
        // already recorded count. False means the limit passed.
        return changed_.wait_for(lock, limit, [&] { return done(events_); });
    }
    bool wait_for_count(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return wait_for([n](const auto& e) { return e.size() >= n; }, limit);
    }

    std::atomic<int> close_calls{0};
    std::string close_error;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Emitted> events_;  // guarded by mutex_
};

// A broker whose answers are set by the test; every call is recorded by name.
class TestBroker : public Broker {
public:
    explicit TestBroker(std::string name = "test") : name_(std::move(name)) {}

    Result<std::string> place_order(const OrderTicket& o) override {
        // Optional fields start as null and are filled only when set, so a test can compare the
        // whole object: a limit order at 1.5 without a stop has price 1.5 and stop null.
        nlohmann::json j{{"symbol", o.symbol},
                         {"side", side_name(o.side)},
                         {"orderType", order_type_name(o.order_type)},
                         {"quantity", o.quantity},
                         {"price", nullptr},
                         {"stop", nullptr},
                         {"tif", time_in_force_name(o.time_in_force)},
                         {"effect", nullptr},
                         {"instrument", nullptr}};
        if (o.limit_price) j["price"] = *o.limit_price;
        if (o.stop_price) j["stop"] = *o.stop_price;
        if (o.position_effect) j["effect"] = position_effect_name(*o.position_effect);
        if (o.instrument_id) j["instrument"] = *o.instrument_id;
        record("place_order", j);
        // The call is already recorded and the mutex released, so the hook may block or fail while
        // a test inspects calls().
        if (on_place) return on_place();
        return std::string("order placed");
    }
    Result<std::string> cancel_order(const std::string& account_id, const std::string& order_id) override {
        record("cancel_order", {account_id, order_id});
        return std::string("cancelled");
    }
    Result<std::string> close_position(const std::string& code, const std::string& symbol) override {
        record("close_position", {code, symbol});
        return std::string("closed");
    }
    Result<std::vector<SymbolMatch>> search_symbol(const std::string& query) override {
        record("search_symbol", {query});
        return search_answer;
    }
    Result<Instrument> get_instrument_info(const std::string& symbol) override {
        record("get_instrument_info", {symbol});
        return info_answer;
    }
    Result<void> switch_account(const std::string& id) override {
        record("switch_account", {id});
        return switch_answer;
    }
    Result<void> subscribe_quotes(const std::vector<std::string>& symbols) override {
        // Records the list itself as the arguments, so symbols A and B give ["A","B"] with no
        // outer array.
        record("subscribe_quotes", symbols);
        return subscribe_answer;
    }
    Result<std::vector<Position>> get_positions() override {
        // A call without arguments is recorded with JSON null.
        record("get_positions", {});
        if (on_get_positions) on_get_positions();
        return positions_answer;
    }
    Result<std::vector<Order>> get_orders() override {
        record("get_orders", {});
        return orders_answer;
    }
    std::string_view broker_name() const override { return name_; }
    Result<void> request_order_history(int64_t from, int64_t to) override {
        record("request_order_history", {from, to});
        return history_answer;
    }
    Result<void> request_short_locate(const std::string& symbol, int64_t quantity, const std::string& dest) override {
        record("request_short_locate", {symbol, quantity, dest});
        return locate_answer;
    }
    Result<void> accept_short_locate(const std::string& id) override {
        record("accept_short_locate", {id});
        return locate_answer;
    }
    Result<void> decline_short_locate(const std::string& id) override {
        record("decline_short_locate", {id});
        return locate_answer;
    }
    void disconnect() override { record("disconnect", {}); }

    std::vector<std::pair<std::string, nlohmann::json>> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    int count(std::string_view name) {
        int n = 0;
        for (auto& c : calls()) n += c.first == name;
        return n;
    }
    // Later calls overwrite earlier ones, so the latest arguments win. The answer is null when the
    // name was never called, which looks the same as a call without arguments; use count() to tell
    // them apart.
    nlohmann::json last(std::string_view name) {
        nlohmann::json out;
        for (auto& c : calls())
            if (c.first == name) out = c.second;
        return out;
    }

    // The hooks and answers below are read without the mutex, and commands call the broker on a
    // pool thread, so set them before the command starts. By default every answer succeeds except
    // info_answer.
    std::function<Result<std::string>()> on_place;
    std::function<void()> on_get_positions;
    Result<std::vector<SymbolMatch>> search_answer = std::vector<SymbolMatch>{};
    Result<Instrument> info_answer = fail(CoreError::http("not found"));
    Result<void> switch_answer{};
    Result<void> subscribe_answer{};
    Result<std::vector<Position>> positions_answer = std::vector<Position>{};
    Result<std::vector<Order>> orders_answer = std::vector<Order>{};
    Result<void> history_answer{};
    // Shared by the request, accept and decline calls.
    Result<void> locate_answer{};

private:
    void record(std::string name, nlohmann::json args) {
        std::lock_guard lock(mutex_);
        calls_.emplace_back(std::move(name), std::move(args));
    }
    std::string name_;
    std::mutex mutex_;
    std::vector<std::pair<std::string, nlohmann::json>> calls_;  // guarded by mutex_
};

// A session over a TestBroker whose events the test sends itself.
struct ScriptedSession {
    std::shared_ptr<TestBroker> broker;
    Sender<BrokerEvent> events;
    Receiver<BrokerEvent> receiver;
    AppState initial_state;

    // The test keeps the sending end in events and plays the broker's stream through it; the
    // receiving end waits here for take().
    explicit ScriptedSession(std::string name = "test") : broker(std::make_shared<TestBroker>(std::move(name))) {
        auto [tx, rx] = make_channel<BrokerEvent>();
        events = std::move(tx);
        receiver = std::move(rx);
    }

    // Good for one call, because it moves the receiver out. Set initial_state first. The broker
    // stays shared, so the test can still inspect its calls. The reader gets an empty thread, as
    // the test itself sends the events.
    BrokerSession take() {
        return BrokerSession{initial_state, broker, [rx = std::move(receiver)]() mutable -> Result<EventReader> {
                                 return EventReader{std::move(rx), std::thread()};
                             }};
    }
};

// Hooks for a test: a settings folder, fast pump timings, and sessions
// handed out from a queue in connect order.
struct TestHooks {
    std::filesystem::path dir;
    // The mutex and the queue are shared pointers because the hooks hold them too and may outlive
    // this object.
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<Result<BrokerSession>>> sessions =
        std::make_shared<std::vector<Result<BrokerSession>>>();

    TestHooks() {
        // mkdtemp writes the unique name over the X's in place, so it needs a mutable string.
        std::string tmpl = (std::filesystem::temp_directory_path() / "qmx-commands-XXXXXX").string();
        dir = ::mkdtemp(tmpl.data());
    }
    // A journal thread may still be writing here: never throw from cleanup.
    ~TestHooks() {
        std::error_code ec;
        // Tries up to three times, since a file written during one removal can leave the folder
        // behind.
        for (int i = 0; i < 3 && std::filesystem::exists(dir, ec); ++i) std::filesystem::remove_all(dir, ec);
    }

    void add(Result<BrokerSession> s) {
        std::lock_guard lock(*mutex);
        sessions->push_back(std::move(s));
    }

    GuiHooks hooks(std::chrono::milliseconds poll = std::chrono::milliseconds(50)) {
        GuiHooks h;
        // Ignores the config and hands out results first in, first out. An empty queue answers a
        // login error instead of waiting, so a connect without a scripted session fails at once.
        h.open_session = [m = mutex, s = sessions](Config) -> Result<BrokerSession> {
            std::lock_guard lock(*m);
            if (s->empty()) return fail(CoreError::login("no session scripted"));
            auto next = std::move(s->front());
            s->erase(s->begin());
            return next;
        };
        h.settings_path = [d = dir]() -> Result<std::filesystem::path> { return d / "config.toml"; };
        h.event_poll_timeout = poll;
        return h;
    }
};

// Runs one command and waits for its answer.
inline CommandAnswer invoke(const std::shared_ptr<GuiState>& state, const std::shared_ptr<AppHandle>& app,
                            std::string command, std::string args = "{}") {
    // Shared with the reply callback, so an answer that comes after the timeout below still finds
    // a live promise. The promise takes one value, so a command must reply only once.
    auto promise = std::make_shared<std::promise<CommandAnswer>>();
    auto answer = promise->get_future();
    Invocation inv{std::move(command), std::move(args),
                   [promise](CommandAnswer a) { promise->set_value(std::move(a)); }};
    if (!invoke_handler(state, app, inv)) return std::unexpected("Command " + inv.command + " not found");
    // Bounded, so a command that never answers fails its test instead of hanging the run.
    if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return std::unexpected("no answer");
    return answer.get();
}

// A state whose first connect opens `s` (not yet connected: tests prepare
// the session first), with a recording shell.
struct SessionFixture {
    // Declared before state, so it is destroyed after it: the fixture lets go of its state before
    // the settings folder is removed.
    TestHooks t;
    ScriptedSession s;
    std::shared_ptr<GuiState> state;
    std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
    Runtime* runtime = nullptr;  // the shared one

    explicit SessionFixture(std::string broker_name = "ibkr", std::optional<Config> config = Config{})
        : s(std::move(broker_name)), config_(std::move(config)) {}

    // Builds the state only now, so changes made to s, t or runtime beforehand take effect. Call
    // it once, since it uses up the session and the config, and before run(), which needs state.
    CommandAnswer connect() {
        t.add(s.take());
        GuiHooks hooks = t.hooks();
        hooks.runtime = runtime;
        state = std::make_shared<GuiState>(std::move(config_), hooks);
        return invoke(state, app, "connect");
    }
    CommandAnswer run(const char* command, const nlohmann::json& args) {
        return invoke(state, app, command, args.dump());
    }

private:
    std::optional<Config> config_;
};

// A state whose connect logs in to a fake DXtrade server as ACC1, a paper
// account, the only one the stream reports unless `accounts` names more.
struct DxSession {
    // Declared first, so the server outlives the state that connects to it.
    fake::FakeDxTrade server;
    test::ScopedLogin login;
    TestHooks t;
    std::shared_ptr<GuiState> state;
    std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();

    explicit DxSession(const std::vector<nlohmann::json>& accounts = {},
                       const std::function<void(GuiHooks&)>& adjust = {}) {
        server.add_stream_path("/client/connector");
        if (accounts.empty()) {
            fake::serve_paper_session(server, "ACC1");
        } else {
            fake::serve_login(server);
            auto script = fake::stream_with_accounts(fake::TRACKING_ID_1, accounts.front(), accounts);
            // Sent after the account frames; it gives stock orders of ACC1 the default route
            // SMART.
            script.push_back(
                fake::StreamAction::send(fake::user_settings_frame({{"DEFAULT_ORDER_ROUTE_ACC1 STOCK", "SMART"}})));
            server.queue_stream_script(std::move(script));
        }
        auto hooks = t.hooks(std::chrono::milliseconds(100));
        // Replaces the scripted queue with the real DXtrade connect, so sessions given to t.add()
        // are not used here.
        hooks.open_session = [](Config c) { return dxtrade_connect(c, test::fast_timings()); };
        // Runs after the defaults are in place and before the state takes the hooks, so it can
        // override any of them.
        if (adjust) adjust(hooks);
        state = std::make_shared<GuiState>(test::config_for(server.base_url(), "ACC1"), hooks);
    }
};

// What a command with no value answers: the JSON text null, not an empty string.
inline CommandAnswer ok_null() { return std::string("null"); }
inline CommandAnswer err(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace qmx::gui::testing
