/*
 * Runs a pump against a scripted broker session and checks what the page receives, and in what
 * order. The fixture connects through the same command the page uses, so later broker events
 * travel through the session's channel and the pump to a recording app. Tests send events and wait
 * for emissions instead of calling the pump directly. A separate test covers cutting text by
 * characters, with no pump involved.
 */
#include "pump/event_pump.hpp"

#include <gtest/gtest.h>

#include "commands/command_test_support.hpp"

namespace qmx::gui {
namespace {

using namespace testing;
using nlohmann::json;

struct PumpFixture {
    TestHooks t;
    ScriptedSession s{"ibkr"};
    std::shared_ptr<GuiState> state;
    std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();

    PumpFixture() {
        s.initial_state.current_account = Account{.id = "ACC1"};
        t.add(s.take());
        state = std::make_shared<GuiState>(Config{}, t.hooks());
        EXPECT_EQ(invoke(state, app, "connect"), ok_null());
        // through() drops exactly this many events from the front, so a change in what connect
        // emits must change both places.
        EXPECT_EQ(app->events().size(), 3u);
    }
    // Sends the events, then a marker position list, and answers what the page got after connect.
    std::vector<Emitted> through(std::vector<BrokerEvent> events) {
        for (auto& e : events) s.events.send(std::move(e));
        Position marker;
        marker.symbol = "MARK";
        s.events.send(event::Positions{"", {marker}});
        // Events are handled in order, so a last payload holding the marker shows that everything
        // sent before it has been handled.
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
    // The one picture here is the marker's, sent by through().
    EXPECT_EQ(names(got), (std::vector<std::string>{"short-locate-destinations", "state-update"}));
    EXPECT_EQ(got[0].payload, R"(["D1","D2"])");
    EXPECT_EQ(invoke(f.state, f.app, "get_short_locate_destinations"), CommandAnswer(R"(["D1","D2"])"));

    auto before = f.app->events().size();
    f.s.events.send(event::ShortLocateUpdate{req});
    // Two more events are due: the relay, emitted while the event is handled, and the picture,
    // published after it is applied.
    ASSERT_TRUE(f.app->wait_for_count(before + 2));
    auto after = f.app->events();
    EXPECT_EQ(after[before].event, "short-locate-update");
    EXPECT_EQ(json::parse(after[before].payload)["id"], "L1");
    EXPECT_EQ(after[before + 1].event, "state-update");
    EXPECT_EQ(json::parse(after[before + 1].payload)["state"]["short_locate_requests"][0]["id"], "L1");
}

TEST(EventPump, CutsDebugTextByCharacters) {
    EXPECT_EQ(cut_to_characters(std::string(250, 'a'), 200), std::string(200, 'a'));
    std::string wide;
    for (int i = 0; i < 250; ++i) wide += "\xC3\xA9";  // é, two bytes each
    // 200 characters of two bytes each make 400 bytes, so a cut that counted bytes would fail
    // here.
    EXPECT_EQ(cut_to_characters(wide, 200), wide.substr(0, 400));
    EXPECT_EQ(cut_to_characters("short", 200), "short");
}

}  // namespace
}  // namespace qmx::gui
