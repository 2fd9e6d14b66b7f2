/*
 * Drives invoke_handler as the page does, by command name and JSON arguments, against a GuiState
 * with test hooks and an app that records calls. Two tests build the Invocation by hand to see
 * what the handler does to it and when it replies; the others go through the invoke helper and
 * compare the answer. Together they pin the name table, the error texts the page receives, and the
 * rule that an exception in a command becomes an answer. Each test makes its own state, so a
 * connection in one does not reach another.
 */
#include "commands/invoke_handler.hpp"

#include <gtest/gtest.h>

#include "commands/command_test_support.hpp"
#include "commands/version.hpp"

namespace qmx::gui {
namespace {

using namespace testing;

// A second copy of the handler's names, kept by hand: a command added to the table is exercised
// here only once it is listed too.
const char* const ALL_COMMANDS[] = {"connect",
                                    "disconnect",
                                    "switch_account",
                                    "get_state",
                                    "close_window",
                                    "get_config",
                                    "save_config",
                                    "save_theme",
                                    "search_symbol",
                                    "place_order",
                                    "cancel_order",
                                    "close_position",
                                    "get_hotkeys",
                                    "close_symbol_position",
                                    "subscribe_quotes",
                                    "refresh",
                                    "get_version",
                                    "get_short_locate_destinations",
                                    "request_short_locate",
                                    "accept_short_locate",
                                    "decline_short_locate"};

// Every page command is known, by its exact name only; unknown invocations are left untouched.
TEST(InvokeHandler, KnowsExactlyTheCommandTable) {
    TestHooks t;
    auto state = std::make_shared<GuiState>(std::nullopt, t.hooks());
    auto app = std::make_shared<RecordingApp>();
    // Near misses matter here: the handler compares whole strings, so a capital letter or a
    // trailing space is enough to miss.
    for (const char* name : {"Connect", "connect ", "nope", ""}) {
        bool replied = false;
        Invocation inv{name, "{}", [&](CommandAnswer) { replied = true; }};
        EXPECT_FALSE(invoke_handler(state, app, inv)) << name;
        EXPECT_EQ(inv.command, name);
        // The handler moves the invocation out only after a name matches, so the caller still
        // holds a usable reply to reject with.
        EXPECT_TRUE(inv.reply);
        EXPECT_FALSE(replied);
    }
    for (const char* name : ALL_COMMANDS) {
        if (std::string_view(name) == "close_window") continue;  // would ask the shell
        // Empty arguments and no config make many of these commands fail; an error is fine here,
        // since the check is only that the command answered.
        auto answer = invoke(state, app, name, "{}");
        EXPECT_NE(answer, err("no answer")) << name;
    }
}

// get_version answers on the calling thread, before anything is loaded or connected.
TEST(InvokeHandler, GetVersionAnswersAtOnce) {
    TestHooks t;
    auto state = std::make_shared<GuiState>(std::nullopt, t.hooks());
    auto app = std::make_shared<RecordingApp>();
    std::optional<CommandAnswer> got;
    // The reply writes to a local without any locking, which works because the handler calls it
    // before returning; an answer from a worker could come after the checks below.
    Invocation inv{"get_version", "{}", [&](CommandAnswer a) { got = a; }};
    ASSERT_TRUE(invoke_handler(state, app, inv));
    ASSERT_TRUE(got.has_value());
    // Answers are JSON text, so the version arrives inside quotes.
    EXPECT_EQ(*got, CommandAnswer("\"" + std::string(VERSION_TEXT) + "\""));
    // Pins the literal text, so a new version has to be entered here as well.
    EXPECT_EQ(VERSION_TEXT, "0.9.137 (f9f35c45)");
}

// Without a broker: argument errors win over "Not connected", the ten broker commands answer
// "Not connected", and the session commands still succeed.
TEST(InvokeHandler, NoBrokerAnswers) {
    TestHooks t;
    auto state = std::make_shared<GuiState>(std::nullopt, t.hooks());
    auto app = std::make_shared<RecordingApp>();
    struct Case {
        const char* command;
        const char* args;
        CommandAnswer answer;
    };
    // The rows run in order on one state, and the connect row fails for want of a config, so
    // nothing becomes connected midway. Quantity 1.5 is refused while the arguments are read, but
    // -5 is a valid integer and gets as far as "Not connected". With no config loaded,
    // switch_account is stopped by the live account rule and not by the missing connection.
    const Case cases[] = {
        {"place_order", R"({"symbol":"A","side":"BUY","orderType":"LIMIT","quantity":1})",
         err("invalid args `tif` for command `place_order`: command place_order missing required key tif")},
        {"cancel_order", R"({"order_chain_id":"1"})",
         err("invalid args `orderChainId` for command `cancel_order`: command cancel_order missing required key "
             "orderChainId")},
        {"request_short_locate", R"({"symbol":"a","quantity":1.5,"destination":"d"})",
         err("invalid args `quantity` for command `request_short_locate`: invalid type: floating point `1.5`, expected "
             "a signed 64-bit integer")},
        {"place_order", R"({"symbol":"A","side":"BUY","orderType":"LIMIT","quantity":5,"tif":"DAY"})",
         err("Not connected")},
        {"switch_account", R"({"accountId":"A"})",
         err("Blocked: A is a live account (enable Allow Live Accounts in config)")},
        {"search_symbol", R"({"query":"A"})", err("Not connected")},
        {"cancel_order", R"({"orderChainId":"1"})", err("Not connected")},
        {"close_position", R"({"positionCode":"1","symbol":"A"})", err("Not connected")},
        {"close_symbol_position", R"({"symbol":"A","fraction":1})", err("Not connected")},
        {"subscribe_quotes", R"({"symbols":["A"]})", err("Not connected")},
        {"request_short_locate", R"({"symbol":"a","quantity":-5,"destination":"d"})", err("Not connected")},
        {"accept_short_locate", R"({"locateId":"1"})", err("Not connected")},
        {"decline_short_locate", R"({"locateId":"1"})", err("Not connected")},
        {"refresh", "{}", ok_null()},
        {"disconnect", "{}", ok_null()},
        {"get_state", "{}", CommandAnswer(R"({"connected":false,"account":null,"state":null})")},
        {"connect", "{}", err("No config loaded. Press Escape to configure.")},
        {"get_short_locate_destinations", "{}", CommandAnswer("[]")},
    };
    for (const auto& c : cases) EXPECT_EQ(invoke(state, app, c.command, c.args), c.answer) << c.command << c.args;
}

// A broker call that throws is the command's join failure, answered once; the process lives on.
TEST(InvokeHandler, EscapedExceptionAnswersJoinError) {
    TestHooks t;
    ScriptedSession s("ibkr");
    s.broker->on_place = []() -> Result<std::string> { throw std::runtime_error("wire cut"); };
    t.add(s.take());
    // An empty Config is enough, but there must be one: with nullopt, connect answers "No config
    // loaded" and no session opens.
    auto state = std::make_shared<GuiState>(Config{}, t.hooks());
    auto app = std::make_shared<RecordingApp>();
    // Without this connection place_order would answer "Not connected" and on_place would never
    // throw.
    ASSERT_EQ(invoke(state, app, "connect"), ok_null());
    // The exception passes out of the command's body into run_command, whose catch puts "Task join
    // error: " before the described text, here "task failed: wire cut". place_order skips the move
    // to a worker, so this also covers a command started on the calling thread.
    EXPECT_EQ(invoke(state, app, "place_order",
                     R"({"symbol":"A","side":"BUY","orderType":"MARKET","quantity":1,"tif":"DAY"})"),
              err("Task join error: task failed: wire cut"));
}

// The command passes on the shell's own result: null while no close error is set, then the error's
// text unchanged.
TEST(InvokeHandler, CloseWindowAsksTheShell) {
    TestHooks t;
    auto state = std::make_shared<GuiState>(std::nullopt, t.hooks());
    auto app = std::make_shared<RecordingApp>();
    EXPECT_EQ(invoke(state, app, "close_window"), ok_null());
    app->close_error = "window already gone";
    EXPECT_EQ(invoke(state, app, "close_window"), err("window already gone"));
    // The failed attempt counts too, so both invocations reached the app.
    EXPECT_EQ(app->close_calls, 2);
}

}  // namespace
}  // namespace qmx::gui
