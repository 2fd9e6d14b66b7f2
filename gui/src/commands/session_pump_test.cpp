// The event pump of a session as connect starts it and disconnect ends it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "commands/command_test_support.hpp"
#include "commands/session_commands_test_support.hpp"
#include "pump/pump_timings.hpp"

namespace qmx::gui {
namespace {

using namespace testing;
using nlohmann::json;

struct PumpFixture {
    TestHooks t;
    ScriptedSession s{"ibkr"};
    std::shared_ptr<GuiState> state;
    std::shared_ptr<RecordingApp> app;

    explicit PumpFixture(const std::function<void(GuiHooks&)>& adjust = {},
                         std::shared_ptr<RecordingApp> shell = std::make_shared<RecordingApp>())
        : app(std::move(shell)) {
        s.initial_state.current_account = Account{.id = "ACC1"};
        t.add(s.take());
        auto hooks = t.hooks();
        if (adjust) adjust(hooks);
        state = std::make_shared<GuiState>(Config{}, std::move(hooks));
        EXPECT_EQ(invoke(state, app, "connect"), ok_null());
        EXPECT_EQ(app->events().size(), 3u);
    }
    // Sends the events, then a marker position list, and answers what the page got after connect.
    std::vector<Emitted> through(std::vector<BrokerEvent> events) {
        for (auto& e : events) s.events.send(std::move(e));
        Position marker;
        marker.symbol = "MARK";
        s.events.send(event::Positions{"", {marker}});
        app->wait_for([](const auto& e) { return !e.empty() && e.back().payload.find("MARK") != std::string::npos; });
        auto all = app->events();
        return {all.begin() + 3, all.end()};
    }
};

std::vector<std::string> names(const std::vector<Emitted>& events) {
    std::vector<std::string> out;
    for (auto& e : events) out.push_back(e.event);
    return out;
}

// Heartbeats publish nothing; destinations are relayed without a picture; a locate update is relayed before its picture.
TEST(EventPump, RelaysAndPublishes) {
    PumpFixture f;
    ShortLocateRequest req;
    req.id = "L1";
    req.symbol = "GME";
    auto got = f.through({event::Heartbeat{}, event::ShortLocateDestinations{{"D1", "D2"}}});
    EXPECT_EQ(names(got), (std::vector<std::string>{"short-locate-destinations", "state-update"}));
    EXPECT_EQ(got[0].payload, R"(["D1","D2"])");
    EXPECT_EQ(invoke(f.state, f.app, "get_short_locate_destinations"), CommandAnswer(R"(["D1","D2"])"));

    auto before = f.app->events().size();
    f.s.events.send(event::ShortLocateUpdate{req});
    ASSERT_TRUE(f.app->wait_for_count(before + 2));
    auto after = f.app->events();
    EXPECT_EQ(after[before].event, "short-locate-update");
    EXPECT_EQ(json::parse(after[before].payload)["id"], "L1");
    EXPECT_EQ(after[before + 1].event, "state-update");
    EXPECT_EQ(json::parse(after[before + 1].payload)["state"]["short_locate_requests"][0]["id"], "L1");
}

BrokerEvent positions_of(const std::string& symbol) {
    Position p;
    p.symbol = symbol;
    return event::Positions{"", {p}};
}

bool holds_position(GuiState& state, const std::string& symbol) {
    return state.account_state.with([&](const std::optional<AppState>& held) {
        if (!held) return false;
        for (const auto& p : held->positions)
            if (p.symbol == symbol) return true;
        return false;
    });
}

// Bounded polling for what the pump does on its own thread.
bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 2'000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// Takes what wait_for hands its predicate: calling app.events() there would lock the app twice.
std::vector<std::string> state_updates_since(const std::vector<Emitted>& all, std::size_t from) {
    std::vector<std::string> out;
    for (std::size_t i = from; i < all.size(); ++i)
        if (all[i].event == "state-update") out.push_back(all[i].payload);
    return out;
}

// The pump's clock, moved only by the test.
struct ManualClock {
    std::shared_ptr<std::atomic<std::int64_t>> ns = std::make_shared<std::atomic<std::int64_t>>(3'600'000'000'000);
    void advance(std::chrono::nanoseconds by) { *ns += by.count(); }
    std::int64_t read() const { return ns->load(); }
    std::function<std::chrono::steady_clock::time_point()> source() const {
        return [n = ns] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(n->load())); };
    }
};

// The clock stands still, so anything held for the frame's end would never go out.
TEST(EventPump, FirstChangeAfterQuietGoesOutAtOnce) {
    ManualClock clock;
    PumpFixture f([&](GuiHooks& h) { h.pump_clock = clock.source(); });
    auto from = f.app->events().size();
    f.s.events.send(positions_of("LONE"));
    ASSERT_TRUE(f.app->wait_for([&](const auto& seen) {
        auto got = state_updates_since(seen, from);
        return !got.empty() && got.back().find("LONE") != std::string::npos;
    }));
    EXPECT_EQ(state_updates_since(f.app->events(), from).size(), 1u);
}

// Changes within a frame wait for its end and go out as one picture, the latest.
TEST(EventPump, AtMostOnePicturePerFrame) {
    ManualClock clock;
    PumpFixture f([&](GuiHooks& h) { h.pump_clock = clock.source(); });
    auto from = f.app->events().size();
    f.s.events.send(positions_of("FIRST"));
    ASSERT_TRUE(f.app->wait_for([&](const auto& seen) { return state_updates_since(seen, from).size() == 1; }));
    for (const char* symbol : {"B", "C", "D"}) {
        f.s.events.send(positions_of(symbol));
        ASSERT_TRUE(eventually([&] { return holds_position(*f.state, symbol); })) << symbol;
    }
    EXPECT_EQ(state_updates_since(f.app->events(), from).size(), 1u) << "a picture went out within the frame";

    clock.advance(PUBLISH_FRAME);
    ASSERT_TRUE(f.app->wait_for([&](const auto& seen) { return state_updates_since(seen, from).size() >= 2; }));
    auto got = state_updates_since(f.app->events(), from);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NE(got[1].find("\"D\""), std::string::npos);

    // A quiet frame later, the next change is not held back.
    clock.advance(2 * PUBLISH_FRAME);
    f.s.events.send(positions_of("AFTER"));
    ASSERT_TRUE(f.app->wait_for([&](const auto& seen) { return state_updates_since(seen, from).size() >= 3; }));
    EXPECT_NE(state_updates_since(f.app->events(), from).back().find("AFTER"), std::string::npos);
}

// A picture held for its frame's end does not keep the pump running past a disconnect.
TEST(EventPump, DisconnectEndsPumpHoldingAPicture) {
    ManualClock clock;
    PumpFixture f([&](GuiHooks& h) { h.pump_clock = clock.source(); });
    auto from = f.app->events().size();
    f.s.events.send(positions_of("FIRST"));
    ASSERT_TRUE(f.app->wait_for([&](const auto& seen) { return state_updates_since(seen, from).size() == 1; }));
    f.s.events.send(positions_of("HELD"));
    ASSERT_TRUE(eventually([&] { return holds_position(*f.state, "HELD"); }));

    EXPECT_EQ(invoke(f.state, f.app, "disconnect"), ok_null());
    EXPECT_TRUE(eventually([&] { return !f.s.events.connected(); })) << "the pump still runs";
    EXPECT_EQ(state_updates_since(f.app->events(), from).size(), 1u);
}

// Records the pump's clock at each emit, to tell which frame a page event went out in.
class StampedApp : public RecordingApp {
public:
    explicit StampedApp(const ManualClock& clock) : clock_(clock) {}
    void emit(std::string_view event, std::string payload_json) override {
        {
            std::lock_guard lock(mutex_);
            stamps_.push_back(clock_.read());
        }
        RecordingApp::emit(event, std::move(payload_json));
    }
    std::vector<std::int64_t> stamps() {
        std::lock_guard lock(mutex_);
        return stamps_;
    }

private:
    ManualClock clock_;
    std::mutex mutex_;
    std::vector<std::int64_t> stamps_;  // guarded by mutex_, one per emit in order
};

// A relay inside a frame waits with the picture held for the frame's end:
// the page gets that picture (without the relay's change) at the frame's
// end, then the relay, and what followed the relay a frame later.
TEST(EventPump, RelayInsideAFrameWaitsWithTheHeldPicture) {
    ManualClock clock;
    auto stamped = std::make_shared<StampedApp>(clock);
    PumpFixture f([&](GuiHooks& h) { h.pump_clock = clock.source(); }, stamped);
    auto& s = f.s;
    auto from = stamped->events().size();
    auto t0 = clock.read();
    s.events.send(positions_of("FIRST"));
    ASSERT_TRUE(stamped->wait_for([&](const auto& seen) { return state_updates_since(seen, from).size() == 1; }));

    ShortLocateRequest req;
    req.id = "L1";
    req.symbol = "GME";
    std::vector<BrokerEvent> piece;
    piece.push_back(positions_of("HELD"));
    piece.push_back(event::ShortLocateUpdate{req});
    piece.push_back(positions_of("AFTER"));
    s.events.send_all(piece);
    ASSERT_TRUE(eventually([&] { return holds_position(*f.state, "HELD"); }));
    clock.advance(PUBLISH_FRAME);
    ASSERT_TRUE(eventually([&] { return holds_position(*f.state, "AFTER"); }));
    EXPECT_EQ(state_updates_since(stamped->events(), from).size(), 2u) << "a picture beyond one per frame";
    clock.advance(PUBLISH_FRAME);
    ASSERT_TRUE(stamped->wait_for([&](const auto& seen) { return state_updates_since(seen, from).size() == 3; }));

    auto all = stamped->events();
    auto stamps = stamped->stamps();
    std::vector<std::string> got;
    for (std::size_t i = from; i < all.size(); ++i) {
        const std::string& p = all[i].payload;
        std::string what = all[i].event != "state-update"         ? json::parse(p)["id"].get<std::string>()
                           : p.find("AFTER") != std::string::npos ? "AFTER"
                           : p.find("HELD") != std::string::npos  ? "HELD"
                                                                  : "FIRST";
        if (all[i].event == "state-update" && p.find("\"L1\"") != std::string::npos) what += " L1";
        got.push_back(all[i].event + " " + what + " frame " + std::to_string((stamps[i] - t0) / PUBLISH_FRAME.count()));
    }
    EXPECT_EQ(got, (std::vector<std::string>{
                       "state-update FIRST frame 0",
                       "state-update HELD frame 1",
                       "short-locate-update L1 frame 1",
                       "state-update AFTER L1 frame 2",
                   }));
    invoke(f.state, stamped, "disconnect");
}

// One read of the real stream, however many quotes it holds, is one picture
// with all of them; a lone quote after a quiet frame goes out at once. The
// clock stands still unless the test moves it, so a picture held for a
// frame's end would never go out.
TEST(EventPump, OneStreamReadIsOnePicture) {
    ManualClock clock;
    DxSession dx({}, [&](GuiHooks& h) { h.pump_clock = clock.source(); });
    ASSERT_EQ(invoke(dx.state, dx.app, "connect"), ok_null());
    auto quote_frame = [](int first, int count, double bid) {
        json body = json::array();
        for (int i = 0; i < count; ++i)
            body.push_back({{"symbol", std::string("S").append(std::to_string(first + i))},
                            {"bid", bid + i},
                            {"ask", bid + i + 0.5}});
        return fake::envelope_frame("QUOTE", nullptr, body);
    };
    auto shows = [&](std::size_t from, const std::string& text) {
        return [from, text](const std::vector<Emitted>& seen) {
            auto got = state_updates_since(seen, from);
            return !got.empty() && got.back().find(text) != std::string::npos;
        };
    };
    // Let the session's opening messages out, frame by frame, until a marker shows.
    dx.server.push(0, quote_frame(0, 1, 777.25));
    bool settled = false;
    for (int i = 0; i < 400 && !settled; ++i) {
        clock.advance(PUBLISH_FRAME);
        settled = dx.app->wait_for(shows(0, "777.25"), std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(settled);

    constexpr int QUOTES = 1'500;
    clock.advance(PUBLISH_FRAME);
    auto from = dx.app->events().size();
    dx.server.push(0, quote_frame(1, QUOTES, 2000.5));
    ASSERT_TRUE(dx.app->wait_for(shows(from, "\"S" + std::to_string(QUOTES) + "\"")));
    auto pictures = state_updates_since(dx.app->events(), from);
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_NE(pictures[0].find("\"S1\""), std::string::npos);
    EXPECT_NE(pictures[0].find("3499.5"), std::string::npos);  // the burst's last bid

    clock.advance(PUBLISH_FRAME);
    from = dx.app->events().size();
    dx.server.push(0, quote_frame(9'000, 1, 5555.25));
    ASSERT_TRUE(dx.app->wait_for(shows(from, "5555.25")));
    EXPECT_EQ(state_updates_since(dx.app->events(), from).size(), 1u);
    invoke(dx.state, dx.app, "disconnect");
}

// Keeps each picture's notice until the test lets the page take it.
class SlowPage : public RecordingApp {
public:
    void emit_tracked(std::string_view event, std::string payload_json, DeliveryNotice taken) override {
        RecordingApp::emit(event, std::move(payload_json));
        std::lock_guard lock(mutex_);
        held_.push_back(std::move(taken));
    }
    // The page takes everything sent so far.
    void take_all() {
        std::vector<DeliveryNotice> now;
        {
            std::lock_guard lock(mutex_);
            now.swap(held_);
        }
        for (auto& n : now) n.fire();
    }

private:
    std::mutex mutex_;
    std::vector<DeliveryNotice> held_;  // guarded by mutex_
};

// While the page has not taken the last picture, no newer one is made, even
// with the frame over; once it has, the newest goes out, and a relay that
// waited follows it, nothing lost and nothing out of order.
TEST(EventPump, OnePictureOnItsWayToThePage) {
    ManualClock clock;
    auto page = std::make_shared<SlowPage>();
    auto checked = std::make_shared<std::atomic<int>>(0);
    PumpFixture f(
        [&](GuiHooks& h) {
            h.pump_clock = clock.source();
            h.pump_checked = [checked] { ++*checked; };
        },
        page);
    auto from = page->events().size();
    f.s.events.send(positions_of("FIRST"));
    ASSERT_TRUE(page->wait_for([&](const auto& seen) { return state_updates_since(seen, from).size() == 1; }));
    clock.advance(2 * PUBLISH_FRAME);  // only the page holds the next picture back now
    for (const char* symbol : {"B", "C", "D"}) {
        f.s.events.send(positions_of(symbol));
        ASSERT_TRUE(eventually([&] { return holds_position(*f.state, symbol); })) << symbol;
    }
    // The pump handles a later event only after its publishing step for "D".
    int before = checked->load();
    f.s.events.send(event::Heartbeat{});
    ASSERT_TRUE(eventually([&] { return checked->load() > before; }));
    EXPECT_EQ(state_updates_since(page->events(), from).size(), 1u) << "a picture went out while one was on its way";

    f.s.events.send(event::ShortLocateDestinations{{"D1"}});
    f.s.events.send(positions_of("E"));
    page->take_all();
    ASSERT_TRUE(page->wait_for([&](const auto& seen) {
        return std::any_of(seen.begin() + static_cast<std::ptrdiff_t>(from), seen.end(),
                           [](const Emitted& e) { return e.event == "short-locate-destinations"; });
    }));
    clock.advance(PUBLISH_FRAME);
    page->take_all();
    ASSERT_TRUE(page->wait_for([&](const auto& seen) {
        auto got = state_updates_since(seen, from);
        return !got.empty() && got.back().find("\"E\"") != std::string::npos;
    }));
    auto all = page->events();
    std::vector<std::string> got;
    for (std::size_t i = from; i < all.size(); ++i) {
        const std::string& p = all[i].payload;
        got.push_back(all[i].event + (all[i].event != "state-update"         ? ""
                                      : p.find("\"E\"") != std::string::npos ? " E"
                                      : p.find("\"D\"") != std::string::npos ? " D"
                                                                             : " FIRST"));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"state-update FIRST", "state-update D", "short-locate-destinations",
                                             "state-update E"}));
    invoke(f.state, page, "disconnect");
}

// A connect that lands between the pump's "still current" check and its
// apply must not find the old session's event in its picture.
TEST(EventPump, ConnectBetweenCheckAndApplyKeepsOldEventOut) {
    TestHooks t;
    ScriptedSession old_session{"ibkr"}, new_session{"ibkr"};
    old_session.initial_state.current_account = Account{.id = "ACC1"};
    new_session.initial_state.current_account = Account{.id = "ACC2"};
    t.add(old_session.take());
    t.add(new_session.take());
    auto app = std::make_shared<RecordingApp>();
    auto holder = std::make_shared<std::shared_ptr<GuiState>>();
    auto armed = std::make_shared<std::atomic<bool>>(false);
    auto connected_between = std::make_shared<std::atomic<bool>>(false);
    auto hooks = t.hooks();
    hooks.pump_checked = [holder, armed, connected_between, app] {
        if (!armed->exchange(false)) return;
        // From another thread: try_lock tells whether a connect could store its session now.
        std::thread other([&] {
            GuiState& st = **holder;
            if (!st.session_change.try_lock()) return;
            st.session_change.unlock();
            connected_between->store(true);
            EXPECT_EQ(invoke(*holder, app, "connect"), ok_null());
        });
        other.join();
    };
    *holder = std::make_shared<GuiState>(Config{}, std::move(hooks));
    auto state = *holder;
    ASSERT_EQ(invoke(state, app, "connect"), ok_null());

    armed->store(true);
    old_session.events.send(positions_of("OLD"));
    ASSERT_TRUE(eventually([&] { return !armed->load(); }));
    if (!connected_between->load()) {
        ASSERT_EQ(invoke(state, app, "connect"), ok_null());
    }
    // The old pump ends once it sees the newer session.
    ASSERT_TRUE(eventually([&] { return !old_session.events.connected(); }));

    EXPECT_FALSE(holds_position(*state, "OLD"));
    auto account = state->account_state.with(
        [](const std::optional<AppState>& held) { return held ? held->current_account_id() : std::nullopt; });
    EXPECT_EQ(account, std::optional<std::string>("ACC2"));
    invoke(state, app, "disconnect");
    holder->reset();  // the hook holds the state that holds the hook
}

// Whole lists waiting together behind a busy pump: the page ends on the
// newest of each kind, and the journal still gets every list, in order.
TEST(EventPump, ListsWaitingTogetherEndOnTheNewestAndAllReachTheJournal) {
    auto hold = std::make_shared<Hold>();
    PumpFixture f([&](GuiHooks& h) { h.pump_checked = Hold::hook(hold); });
    auto orders = [](const char* account, const char* id, const char* status) {
        Order o;
        o.order_id = id;
        o.instrument = "AAPL";
        o.status = status;
        return event::Orders{account, {o}};
    };
    hold->arm();
    f.s.events.send(event::Heartbeat{});
    ASSERT_TRUE(hold->wait_held());
    for (BrokerEvent e :
         std::vector<BrokerEvent>{orders("ACC1", "77", "WORKING"), positions_of("OLD"), orders("ACC2", "88", "WORKING"),
                                  orders("ACC1", "77", "PARTIAL"), positions_of("NEW"), orders("ACC1", "77", "FILLED")})
        f.s.events.send(std::move(e));
    hold->release();
    ASSERT_TRUE(f.app->wait_for([](const auto& events) {
        return !events.empty() && events.back().payload.find("\"FILLED\"") != std::string::npos;
    }));
    auto last = json::parse(f.app->events().back().payload)["state"];
    EXPECT_EQ(last["positions"].size(), 1u);
    EXPECT_EQ(last["positions"][0]["symbol"], "NEW");
    EXPECT_EQ(last["orders"].size(), 1u);

    ASSERT_EQ(invoke(f.state, f.app, "disconnect"), ok_null());
    ASSERT_TRUE(journals_ended());
    EXPECT_EQ(journalled(f.t.dir / "orders.db"),
              (std::vector<std::string>{"77 WORKING", "88 WORKING", "77 PARTIAL", "77 FILLED"}));
}

}  // namespace
}  // namespace qmx::gui
