#include "commands/session_commands.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <future>

#include "commands/command_test_support.hpp"
#include "commands/journal_exit.hpp"
#include "journal/journal_test_support.hpp"

namespace qmx::gui {
namespace {

using namespace testing;
using nlohmann::json;

AppState state_with_account(const std::string& id) {
    AppState s;
    s.current_account = Account{.id = id, .paper_money = true};
    s.accounts = {*s.current_account};
    return s;
}

Position position(const std::string& symbol, double qty) {
    Position p;
    p.symbol = symbol;
    p.quantity = qty;
    p.account_id = "ACC1";
    return p;
}

json payload_of(const Emitted& e) { return json::parse(e.payload); }

int state_updates(const std::vector<Emitted>& events) {
    int n = 0;
    for (auto& e : events) n += e.event == "state-update";
    return n;
}

bool has_disconnected_status(const std::vector<Emitted>& events) {
    for (auto& e : events)
        if (e.event == "connection-status" && !json::parse(e.payload)["connected"].get<bool>()) return true;
    return false;
}

struct Connected {
    TestHooks t;
    ScriptedSession s;
    std::shared_ptr<GuiState> state;
    std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();

    explicit Connected(std::string broker_name = "ibkr", AppState initial = state_with_account("ACC1"),
                       std::function<void()> picture_taken = {})
        : s(std::move(broker_name)) {
        s.initial_state = std::move(initial);
        t.add(s.take());
        GuiHooks hooks = t.hooks();
        hooks.picture_taken = std::move(picture_taken);
        state = std::make_shared<GuiState>(Config{}, std::move(hooks));
    }
    CommandAnswer connect() { return invoke(state, app, "connect"); }
};

// connect: "connection-status", the connect-time picture, then the refreshed picture; then the pump's events.
TEST(Connect, EventOrderAndStoredSession) {
    Connected c;
    c.s.broker->positions_answer = std::vector<Position>{position("AAPL", 10)};
    ASSERT_EQ(c.connect(), ok_null());
    auto events = c.app->events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].event, "connection-status");
    EXPECT_EQ(payload_of(events[0]), json::parse(R"({"connected":true,"account":"ACC1","status":"Connected"})"));
    EXPECT_EQ(events[0].payload, R"({"connected":true,"account":"ACC1","status":"Connected"})");
    EXPECT_EQ(events[1].event, "state-update");
    EXPECT_TRUE(payload_of(events[1])["state"]["positions"].empty());
    EXPECT_EQ(events[2].event, "state-update");
    EXPECT_EQ(payload_of(events[2])["state"]["positions"][0]["symbol"], "AAPL");
    // The refresh asked for the day's orders once.
    EXPECT_EQ(c.s.broker->count("request_order_history"), 1);

    c.s.events.send(event::Positions{"ACC1", {position("MSFT", 5)}});
    ASSERT_TRUE(c.app->wait_for_count(4));
    EXPECT_EQ(payload_of(c.app->events()[3])["state"]["positions"][0]["symbol"], "MSFT");

    auto got = json::parse(*invoke(c.state, c.app, "get_state"));
    EXPECT_EQ(got["connected"], true);
    EXPECT_EQ(got["account"], "ACC1");
    EXPECT_EQ(got["state"]["positions"][0]["symbol"], "MSFT");
}

TEST(Connect, FailuresLeaveStateUnchanged) {
    TestHooks t;
    t.add(fail(CoreError::live_account_guard("L1", false)));
    auto state = std::make_shared<GuiState>(Config{}, t.hooks());
    auto app = std::make_shared<RecordingApp>();
    EXPECT_EQ(invoke(state, app, "connect"),
              err("Connection failed: live account guard: account L1 is not a paper account (paperMoney=Some(false)). "
                  "Set allow_live = true to trade on live accounts."));
    EXPECT_TRUE(app->events().empty());
    EXPECT_EQ(invoke(state, app, "get_state"), CommandAnswer(R"({"connected":false,"account":null,"state":null})"));
}

// Settings another user can change never lead to a login: connect answers
// why, with the fix, and opens no session until the folder is closed.
TEST(Connect, SettingsOthersCanWriteOpenNoSession) {
    Connected c;
    const std::string folder = c.t.dir.string();
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    EXPECT_EQ(c.connect(), err("The settings folder " + folder +
                               " can be written by other users; the login is not sent on settings another user can "
                               "change. Run: chmod go-w " +
                               folder));
    EXPECT_TRUE(c.app->events().empty());
    {
        std::lock_guard lock(*c.t.mutex);
        EXPECT_EQ(c.t.sessions->size(), 1u) << "a session was opened";
    }
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    EXPECT_EQ(c.connect(), ok_null());
}

// The journal's path is known before the session is stored: without it nothing is stored and the broker is released.
TEST(Connect, NoJournalPathStoresNothing) {
    TestHooks t;
    ScriptedSession s("ibkr");
    t.add(s.take());
    auto hooks = t.hooks();
    hooks.settings_path = []() -> Result<std::filesystem::path> {
        return fail(CoreError::config("Cannot determine APPDATA directory"));
    };
    auto state = std::make_shared<GuiState>(Config{}, hooks);
    auto app = std::make_shared<RecordingApp>();
    EXPECT_EQ(invoke(state, app, "connect"),
              err("Failed to determine DB path: config error: Cannot determine APPDATA directory"));
    EXPECT_TRUE(app->events().empty());
    EXPECT_EQ(s.broker->count("disconnect"), 1);
    EXPECT_EQ(invoke(state, app, "place_order", R"({"symbol":"A","side":"B","orderType":"M","quantity":1,"tif":"D"})"),
              err("Not connected"));
}

// disconnect: the broker ends once, the page hears "Disconnected", the last picture stays readable.
TEST(Disconnect, EndsSessionKeepsPicture) {
    Connected c;
    ASSERT_EQ(c.connect(), ok_null());
    EXPECT_EQ(invoke(c.state, c.app, "disconnect"), ok_null());
    EXPECT_EQ(c.s.broker->count("disconnect"), 1);
    EXPECT_EQ(c.app->events().back().payload, R"({"connected":false,"account":null,"status":"Disconnected"})");
    auto got = json::parse(*invoke(c.state, c.app, "get_state"));
    EXPECT_EQ(got["connected"], false);
    EXPECT_EQ(got["account"], "ACC1");
    EXPECT_FALSE(got["state"].is_null());
    // A second disconnect calls no broker and still tells the page.
    EXPECT_EQ(invoke(c.state, c.app, "disconnect"), ok_null());
    EXPECT_EQ(c.s.broker->count("disconnect"), 1);
    // Events after the disconnect never reach the picture.
    auto before = c.app->events().size();
    c.s.events.send(event::Positions{"ACC1", {position("LATE", 1)}});
    EXPECT_FALSE(c.app->wait_for_count(before + 1, std::chrono::milliseconds(300)));
    EXPECT_TRUE(json::parse(*invoke(c.state, c.app, "get_state"))["state"]["positions"].empty());
}

// The stream dying is a disconnect: the page is told instead of showing frozen quotes as Connected.
TEST(Pump, StreamLossDisconnects) {
    Connected c;
    ASSERT_EQ(c.connect(), ok_null());
    c.s.events.reset();  // the session's threads are gone
    ASSERT_TRUE(c.app->wait_for(has_disconnected_status));
    EXPECT_EQ(c.s.broker->count("disconnect"), 1);
    auto got = json::parse(*invoke(c.state, c.app, "get_state"));
    EXPECT_EQ(got["connected"], false);
    EXPECT_EQ(invoke(c.state, c.app, "cancel_order", R"({"orderChainId":"1"})"), err("Not connected"));
}

// A pump that dies on an exception ends its session too, instead of leaving it Connected without events.
TEST(Pump, FailingPumpDisconnects) {
    TestHooks t;
    auto broker = std::make_shared<TestBroker>("ibkr");
    t.add(BrokerSession{state_with_account("ACC1"), broker,
                        []() -> Result<EventReader> { throw std::runtime_error("reader could not start"); }});
    auto state = std::make_shared<GuiState>(Config{}, t.hooks());
    auto app = std::make_shared<RecordingApp>();
    ASSERT_EQ(invoke(state, app, "connect"), ok_null());
    ASSERT_TRUE(app->wait_for(has_disconnected_status));
    EXPECT_EQ(broker->count("disconnect"), 1);
    EXPECT_EQ(json::parse(*invoke(state, app, "get_state"))["connected"], false);
    EXPECT_EQ(invoke(state, app, "cancel_order", R"({"orderChainId":"1"})"), err("Not connected"));
}

// A connect over a held session ends the old broker, and the old pump's events never reach the new picture.
TEST(Pump, StalePumpStopsWhenReplaced) {
    Connected c;
    ScriptedSession second("ibkr");
    second.initial_state = state_with_account("ACC2");
    c.t.add(second.take());
    ASSERT_EQ(c.connect(), ok_null());
    ASSERT_EQ(c.connect(), ok_null());
    for (int i = 0; i < 200 && c.s.broker->count("disconnect") == 0; ++i) usleep(5'000);
    EXPECT_EQ(c.s.broker->count("disconnect"), 1);
    c.s.events.send(event::Positions{"", {position("OLD", 1)}});
    second.events.send(event::Positions{"", {position("NEW", 1)}});
    ASSERT_TRUE(c.app->wait_for([](const auto& e) {
        return !e.empty() && e.back().event == "state-update" && e.back().payload.find("NEW") != std::string::npos;
    }));
    usleep(100'000);  // give the stale pump a chance to misbehave
    auto got = json::parse(*invoke(c.state, c.app, "get_state"));
    EXPECT_EQ(got["account"], "ACC2");
    ASSERT_EQ(got["state"]["positions"].size(), 1u);
    EXPECT_EQ(got["state"]["positions"][0]["symbol"], "NEW");
    EXPECT_FALSE(has_disconnected_status(c.app->events()));
}

// An idle pump notices the disconnect within its poll time and drops the session's channel.
TEST(Pump, IdlePumpEndsAfterDisconnect) {
    Connected c;
    ASSERT_EQ(c.connect(), ok_null());
    ASSERT_EQ(invoke(c.state, c.app, "disconnect"), ok_null());
    bool gone = false;
    for (int i = 0; i < 400 && !gone; ++i) {
        gone = !c.s.events.connected();
        if (!gone) usleep(5'000);
    }
    EXPECT_TRUE(gone);
}

std::vector<json> journal_rows(const std::filesystem::path& db_path) {
    std::vector<json> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT account_id, order_id, raw_json FROM orders ORDER BY id", -1, &st, nullptr) ==
        SQLITE_OK)
        while (sqlite3_step(st) == SQLITE_ROW)
            rows.push_back({reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                            reinterpret_cast<const char*>(sqlite3_column_text(st, 1)),
                            reinterpret_cast<const char*>(sqlite3_column_text(st, 2))});
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

// The road of one order: a stream's order event ends as a row of orders.db beside the settings.
TEST(Journal, StreamOrderBecomesARow) {
    Connected c;
    ASSERT_EQ(c.connect(), ok_null());
    Order o;
    o.order_id = "77";
    o.version = 1;
    o.instrument = "AAPL";
    c.s.events.send(event::Orders{"ACC1", {o}});
    auto db = c.t.dir / "orders.db";
    std::vector<json> rows;
    for (int i = 0; i < 400 && rows.empty(); ++i) {
        rows = journal_rows(db);
        if (rows.empty()) usleep(5'000);
    }
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "ACC1");
    EXPECT_EQ(rows[0][1], "77");
    EXPECT_EQ(json::parse(rows[0][2].get<std::string>())["instrument"], "AAPL");
}

// A journal that cannot open its file costs the journal only: the session still pumps, the connect's
// answer tells the trader why orders are not journalled, the journal ends with its session (no thread left
// behind over five sessions, its orders named in the log) and the exit does not wait for it.
TEST(Journal, UnopenableJournalIsToldAndEndsWithItsSession) {
    TestHooks t;
    std::vector<ScriptedSession> sessions;
    for (int i = 0; i < 5; ++i) {
        sessions.emplace_back("ibkr");
        sessions.back().initial_state = state_with_account("ACC1");
        t.add(sessions.back().take());
    }
    auto state = std::make_shared<GuiState>(Config{}, t.hooks());
    auto app = std::make_shared<RecordingApp>();
    std::filesystem::create_directory(t.dir / "orders.db");
    const int threads_before = threads_named("order-logger");
    ::testing::internal::CaptureStderr();
    std::vector<CommandAnswer> answers;
    for (auto& s : sessions) {
        answers.push_back(invoke(state, app, "connect"));
        auto seen = app->events().size();
        s.events.send(event::Positions{"ACC1", {position("MSFT", 5)}});
        Order working;
        working.order_id = "o-1";
        working.status = "WORKING";
        s.events.send(event::Orders{"ACC1", {working}});
        EXPECT_TRUE(app->wait_for_count(seen + 1));
        usleep(200'000);  // the journal into its retries
        EXPECT_EQ(invoke(state, app, "disconnect"), ok_null());
    }
    // The last session is left connected: the exit ends it.
    ScriptedSession last("ibkr");
    last.initial_state = state_with_account("ACC1");
    t.add(last.take());
    answers.push_back(invoke(state, app, "connect"));
    const auto exit_start = std::chrono::steady_clock::now();
    stop_journal_for_exit(*state);
    const auto exit_took = std::chrono::steady_clock::now() - exit_start;
    bool no_thread_left = false;
    for (int i = 0; i < 400 && !no_thread_left; ++i) {
        no_thread_left = threads_named("order-logger") <= threads_before;  // an earlier test's may end meanwhile
        if (!no_thread_left) usleep(5'000);
    }
    auto err_text = ::testing::internal::GetCapturedStderr();
    for (const auto& a : answers) {
        ASSERT_FALSE(a.has_value());
        EXPECT_TRUE(a.error().starts_with("Failed to start order logger: Failed to open orders DB: ")) << a.error();
        EXPECT_TRUE(a.error().ends_with("; orders are not being journalled")) << a.error();
    }
    EXPECT_TRUE(no_thread_left);
    EXPECT_LT(exit_took, std::chrono::seconds(5));
    std::size_t named = 0;
    for (auto at = err_text.find("batches not written: 1 (account=ACC1 orders=o-1)"); at != std::string::npos;
         at = err_text.find("batches not written: 1 (account=ACC1 orders=o-1)", at + 1))
        ++named;
    EXPECT_EQ(named, 5u) << err_text;
}

// A connect that replaces a session but cannot start its journal shuts the replaced session's journal
// rather than leaving it open and fed by the new session.
TEST(Journal, FailedJournalStartShutsTheReplacedOne) {
    TestHooks t;
    ScriptedSession first("ibkr"), second("ibkr");
    first.initial_state = second.initial_state = state_with_account("ACC1");
    t.add(first.take());
    t.add(second.take());
    auto hooks = t.hooks();
    auto starts = std::make_shared<std::atomic<int>>(0);
    hooks.start_journal = [starts](std::filesystem::path p,
                                   OrderLoggerOptions o) -> std::expected<OrderLogSender, std::string> {
        if (++*starts == 1) return start_order_logger(std::move(p), std::move(o));
        return std::unexpected(std::string("Failed to spawn order-logger thread: Resource temporarily unavailable"));
    };
    auto state = std::make_shared<GuiState>(Config{}, hooks);
    auto app = std::make_shared<RecordingApp>();
    ASSERT_EQ(invoke(state, app, "connect"), ok_null());
    auto held = state->order_log_tx.get();
    ASSERT_TRUE(held);
    OrderLogSender watcher = held->tx;
    held.reset();

    EXPECT_EQ(
        invoke(state, app, "connect"),
        err("Failed to start order logger: Failed to spawn order-logger thread: Resource temporarily unavailable"));
    EXPECT_FALSE(state->order_log_tx.get());
    bool ended = false;  // the thread drops its receiving end as it ends
    for (int i = 0; i < 2'000 && !ended; ++i) {
        ended = !watcher.connected();
        if (!ended) usleep(5'000);
    }
    EXPECT_TRUE(ended);
}

// A burst of waiting events is applied in order and published far fewer times, ending on the final picture.
TEST(Pump, BurstIsPublishedTogether) {
    Connected c;
    // The refresh runs for real beside the burst; the broker's list agrees with the stream's.
    c.s.broker->positions_answer = std::vector<Position>{position("LAST", 1)};
    for (int i = 0; i < 500; ++i)
        c.s.events.send(event::PriceUpdate{
            PriceQuote{std::string("S").append(std::to_string(i)), 1.0 + i, 2.0 + i, std::nullopt, 1}});
    c.s.events.send(event::Positions{"ACC1", {position("LAST", 1)}});
    ASSERT_EQ(c.connect(), ok_null());
    ASSERT_TRUE(c.app->wait_for(
        [](const auto& e) { return !e.empty() && e.back().payload.find("\"S499\"") != std::string::npos; }));
    auto events = c.app->events();
    EXPECT_LT(state_updates(events), 20);
    auto last = payload_of(events.back())["state"];
    EXPECT_EQ(last["prices"].size(), 500u);
    EXPECT_EQ(last["prices"]["S499"]["bid"], 500.0);
    EXPECT_EQ(last["positions"][0]["symbol"], "LAST");
}

// Holds the first picture taken after arm() between its taking and its
// sending until released, so another publisher sends a newer one meanwhile.
class PictureGate {
public:
    static std::function<void()> hook(const std::shared_ptr<PictureGate>& gate) {
        return [gate] { gate->hold(); };
    }
    void arm() {
        std::lock_guard lock(mutex_);
        armed_ = true;
    }
    bool wait_held() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return held_; });
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }

private:
    void hold() {
        std::unique_lock lock(mutex_);
        if (!armed_) return;
        armed_ = false;
        held_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return released_; });
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false, held_ = false, released_ = false;  // guarded by mutex_
};

// The last picture the page was sent; null when none was.
json last_picture(const std::vector<Emitted>& events) {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
        if (it->event == "state-update") return payload_of(*it)["state"];
    return nullptr;
}

// A refresh's picture held up past the stream's newer one must not bring a closed position back.
TEST(Publish, HeldRefreshPictureNeverFollowsANewerOne) {
    auto gate = std::make_shared<PictureGate>();
    Connected c("ibkr", state_with_account("ACC1"), PictureGate::hook(gate));
    ASSERT_EQ(c.connect(), ok_null());
    c.s.broker->positions_answer = std::vector<Position>{position("AAPL", 10)};
    gate->arm();
    auto refreshed = std::async(std::launch::async, [&] { return invoke(c.state, c.app, "refresh"); });
    ASSERT_TRUE(gate->wait_held());
    const int before = state_updates(c.app->events());
    c.s.events.send(event::Positions{"ACC1", {}});  // closed meanwhile
    EXPECT_TRUE(c.app->wait_for([&](const auto& e) { return state_updates(e) > before; }));
    gate->release();
    EXPECT_EQ(refreshed.get(), ok_null());
    EXPECT_EQ(last_picture(c.app->events())["positions"], json::array());
}

// The pump's picture held up past a refresh's newer one must not bring a closed position back.
TEST(Publish, HeldPumpPictureNeverFollowsANewerOne) {
    auto gate = std::make_shared<PictureGate>();
    Connected c("ibkr", state_with_account("ACC1"), PictureGate::hook(gate));
    ASSERT_EQ(c.connect(), ok_null());
    gate->arm();
    c.s.events.send(event::Positions{"ACC1", {position("MSFT", 5)}});
    ASSERT_TRUE(gate->wait_held());
    c.s.broker->positions_answer = std::vector<Position>{};  // closed meanwhile
    EXPECT_EQ(invoke(c.state, c.app, "refresh"), ok_null());
    gate->release();
    // The pump sends a relay only once it is done with the picture before it.
    c.s.events.send(event::ShortLocateDestinations{{"SMART"}});
    ASSERT_TRUE(c.app->wait_for([](const auto& e) { return e.back().event == "short-locate-destinations"; }));
    EXPECT_EQ(last_picture(c.app->events())["positions"], json::array());
}

// A replaced session's picture held up past the new session's must not show the old account.
TEST(Publish, HeldPictureOfAReplacedSessionNeverFollowsANewerOne) {
    auto gate = std::make_shared<PictureGate>();
    Connected c("ibkr", state_with_account("ACC1"), PictureGate::hook(gate));
    ScriptedSession second("ibkr");
    second.initial_state = state_with_account("ACC2");
    c.t.add(second.take());
    ASSERT_EQ(c.connect(), ok_null());
    gate->arm();
    c.s.events.send(event::Positions{"ACC1", {position("OLD", 1)}});
    ASSERT_TRUE(gate->wait_held());
    ASSERT_EQ(c.connect(), ok_null());
    gate->release();
    bool gone = false;  // the old pump has ended, so whatever it sent is in
    for (int i = 0; i < 2000 && !gone; ++i) {
        gone = !c.s.events.connected();
        if (!gone) usleep(5'000);
    }
    ASSERT_TRUE(gone);
    EXPECT_EQ(last_picture(c.app->events())["current_account"]["id"], "ACC2");
}

}  // namespace
}  // namespace qmx::gui
