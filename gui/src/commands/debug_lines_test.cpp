// The command layer's debug lines as a trader reading standard error sees
// them. The switch is read once per process, so a child run of this binary
// with QUILLMEX_DEBUG set prints them and the parent reads its stderr.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "commands/command_test_support.hpp"

// Runs a scripted session in a second process started from this same test binary, then looks for
// the expected texts in what that process wrote to descriptor 2. The parent test calls run_child,
// whose filter selects the scenario, and the scenario drives the command layer over a fixture with
// preset broker answers. The mark variable decides which test does the work: the scenario skips
// without it, the parent skips with it. Each command's texts depend on the state and answers set
// up before it, so the scenario's order matters.
extern char** environ;

namespace qmx::gui {
namespace {

using namespace testing;
using nlohmann::json;

constexpr const char* CHILD_MARK = "QMX_DEBUG_LINES_CHILD";

// The child's part: one command of each kind that prints debug lines.
TEST(DebugLinesChild, Scenario) {
    if (!std::getenv(CHILD_MARK)) GTEST_SKIP() << "run by DebugLines.TextsAsPrinted";
    SessionFixture f;
    Account acc;
    acc.id = "ACC1";
    acc.paper_money = true;
    f.s.initial_state.current_account = acc;
    f.s.initial_state.accounts = {acc};
    Instrument aapl;
    aapl.symbol = "AAPL";
    aapl.id = "i-1";
    aapl.additional_fields = TextMap{{"EASY_TO_BORROW", "true"}};
    f.s.initial_state.instruments = {aapl};
    Position pos;
    pos.symbol = "AAPL";
    pos.quantity = 100;
    f.s.initial_state.positions = {pos};
    f.s.broker->positions_answer = std::vector<Position>{pos};
    ASSERT_EQ(f.connect(), ok_null());

    // Selling 5 against the 100 held is what yields CLOSING, and the lower-case symbol must still
    // find instrument i-1. With no stop given, the line prints stop=None.
    ASSERT_TRUE(f.run("place_order", {{"symbol", "aapl"},
                                      {"side", "SELL"},
                                      {"orderType", "LIMIT"},
                                      {"quantity", 5},
                                      {"price", 1.5},
                                      {"tif", "GTC"}}));
    ASSERT_TRUE(f.run("search_symbol", {{"query", "aapl"}}));
    SymbolMatch zz;
    zz.symbol = "ZZ";
    // ZZ is not among the local instruments, so the search falls back to this answer.
    f.s.broker->search_answer = std::vector<SymbolMatch>{zz};
    ASSERT_TRUE(f.run("search_symbol", {{"query", "zz"}}));
    Instrument qq;
    qq.symbol = "QQ";
    qq.additional_fields = TextMap{{"VELOCITY_EASY_TO_BORROW", "false"}};
    // An empty suggestion list moves the search on to the instrument details set next.
    f.s.broker->search_answer = std::vector<SymbolMatch>{};
    f.s.broker->info_answer = qq;
    ASSERT_TRUE(f.run("search_symbol", {{"query", "qq"}}));
    ASSERT_EQ(f.run("switch_account", {{"accountId", "ACC1"}}), ok_null());
    // Counted before the sends, so events from the earlier commands cannot satisfy the wait below.
    auto before = f.app->events().size();
    f.s.events.send(event::Heartbeat{});
    f.s.events.send(event::Positions{"", {pos}});
    ASSERT_TRUE(f.app->wait_for_count(before + 1));
}

// Runs the child scenario with debug logging on; answers its stderr and exit status.
std::pair<std::string, int> run_child() {
    int err[2];
    // Close-on-exec keeps both pipe ends out of the child; only the copy made on descriptor 2
    // survives, since dup2 clears the flag.
    if (::pipe2(err, O_CLOEXEC) != 0) return {"", -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> env{"QUILLMEX_DEBUG=1", std::string(CHILD_MARK) + "=1"};
    for (char** e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with("QUILLMEX_DEBUG=")) env.emplace_back(*e);
    // These pointers refer into the strings of env, so env must be complete first: growing it
    // later could move them.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=DebugLinesChild.*";
    char* argv[] = {exe.data(), filter.data(), nullptr};
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(err[1]);
    if (spawned != 0) {
        ::close(err[0]);
        return {"", -1};
    }
    std::string text;
    // The read returns 0 at end of output only because the parent has closed its own write end.
    for (;;) {
        pollfd p{err[0], POLLIN, 0};
        // The minute limits each wait for output, not the whole run.
        if (::poll(&p, 1, 60'000) <= 0) break;
        char chunk[4096];
        ssize_t n = ::read(err[0], chunk, sizeof chunk);
        if (n <= 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(err[0]);
    ::kill(pid, SIGKILL);  // no-op once it has ended; never leave it behind
    int status = 0;
    ::waitpid(pid, &status, 0);
    // An exit code exists only after a normal exit, so a child killed after a timeout reports -1.
    return {text, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(DebugLines, TextsAsPrinted) {
    if (std::getenv(CHILD_MARK)) GTEST_SKIP();
    auto [text, status] = run_child();
    EXPECT_EQ(status, 0) << text;
    const char* lines[] = {
        "[order] place_order: symbol=aapl side=SELL type=LIMIT qty=5 price=Some(1.5) stop=None tif=GTC\n",
        "[order] instrument_id=Some(\"i-1\") position_effect=Some(\"CLOSING\")\n",
        "[order] success: order placed\n",
        "[search] looking for 'AAPL' in 1 local instruments\n",
        "[search] found locally: Some(\"AAPL\") additionalFields=Some({\"EASY_TO_BORROW\": \"true\"})\n",
        "[search] not found locally, falling back to REST\n",
        "[search] /api/suggest found: Some(\"ZZ\")\n",
        "[search] /api/suggest returned empty for 'QQ'\n",
        "[search] REST instruments/info found: Some(\"QQ\") additionalFields=Some({\"VELOCITY_EASY_TO_BORROW\": "
        "\"false\"})\n",
        "[gui-switch] switch_account called: target=ACC1\n",
        "[gui-switch] calling handle.switch_account...\n",
        "[gui-switch] switch succeeded\n",
        "[gui-switch] emitting connection-status for account=ACC1\n",
        "[gui-ws] event=Heartbeat applied=false account_before=Some(\"ACC1\") account_after=Some(\"ACC1\")\n",
        "[gui-ws] emitting state-update: account=Some(\"ACC1\") metrics=false positions=1 orders=0\n",
    };
    // Each search starts at the beginning of the output, so order and extra lines do not matter,
    // while the newline in each text pins its line's end.
    for (const char* line : lines) EXPECT_NE(text.find(line), std::string::npos) << line << "in:\n" << text;
}

}  // namespace
}  // namespace qmx::gui
