// quillmex-cmd on a session bus where the Secret Service owns its name and
// never answers (a keyring stuck on a prompt, a hung daemon), so each call to
// it would wait the bus's 25 s: the settings commands and a connect that use
// no stored login never ask it, and those that do give up on it in time.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "commands/command_test_support.hpp"
#include "commands/program_test_support.hpp"
#include "testing/closed_port.hpp"

namespace qmx::gui {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// The silent store's process: its bus address, and the calls it dropped.
class SilentStore {
public:
    SilentStore() {
        pid_ = spawn_piped(QMX_SILENT_SECRET_SERVICE, {}, {}, to_child_, from_child_);
        auto line = next_line(10s);
        if (line) address_ = *line;
    }
    ~SilentStore() {
        if (to_child_ >= 0) ::close(to_child_);  // its end of input ends it, and its bus
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        if (from_child_ >= 0) ::close(from_child_);
    }
    SilentStore(const SilentStore&) = delete;
    SilentStore& operator=(const SilentStore&) = delete;

    const std::string& address() const { return address_; }
    // The calls it got since the last look.
    std::vector<std::string> calls() {
        std::vector<std::string> got;
        while (auto line = next_line(0ms)) got.push_back(*line);
        return got;
    }

private:
    std::optional<std::string> next_line(std::chrono::milliseconds wait) {
        for (;;) {
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            pollfd p{from_child_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
            char chunk[512];
            ssize_t n = ::read(from_child_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    pid_t pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
    std::string buffer_;
    std::string address_;
};

std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Without settings and with TWS settings the store is never asked; with
// DXtrade settings get_config answers within its bound without the user name
// (said once on standard error), and connect ends with an error naming the
// store within its own.
TEST(StoreNeverAnswers, TheProgramAsksItOnlyToSignInAndGivesUpInTime) {
    const auto exe = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "quillmex-cmd";
    if (!std::filesystem::exists(exe)) GTEST_SKIP() << exe << " is not built";
    SilentStore store;
    ASSERT_FALSE(store.address().empty()) << "the silent store did not start";
    const std::string tws = "[broker]\nbroker_type = \"ibkr\"\nbase_url = \"\"\ngateway_address = \"127.0.0.1:" +
                            std::to_string(qmx::test::closed_port()) + "\"\n";
    struct Case {
        const char* what;
        std::string settings;  // none when empty
        const char* broker_type;
        bool store_asked;
        const char* connect_answer;  // how the answer begins
    };
    const Case cases[] = {
        {"no settings", "", "dxtrade", false, "No config loaded"},
        {"TWS settings", tws, "ibkr", false, "Connection failed: "},
        {"DXtrade settings", "[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"https://dx.example\"\n", "dxtrade",
         true,
         "Connection failed: config error: Failed to load username from keyring: Couldn't access platform secure "
         "storage: the Secret Service (org.freedesktop.secrets) did not answer within 25 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestHooks dir;
        if (!c.settings.empty()) {
            std::filesystem::create_directories(dir.dir / "quillmex");
            std::ofstream(dir.dir / "quillmex" / "config.toml") << c.settings;
        }
        const auto err = dir.dir / "stderr.txt";
        Program program(exe, dir.dir, err, {"DBUS_SESSION_BUS_ADDRESS=" + store.address()});
        ASSERT_TRUE(program.started());
        // The page's start and the settings dialog: each well inside one call's 25 s.
        for (int id : {1, 2}) {
            auto answer = program.call(id, "get_config", json::object(), 10s);
            ASSERT_TRUE(answer.contains("ok")) << answer;
            EXPECT_EQ(answer["ok"]["broker_type"], c.broker_type);
            EXPECT_EQ(answer["ok"]["username"], "");
        }
        // The sign-in keeps its own bound, past which it names the store.
        auto connected = program.call(3, "connect", json::object(), 40s);
        ASSERT_TRUE(connected.contains("err")) << connected;
        EXPECT_TRUE(connected["err"].get<std::string>().starts_with(c.connect_answer)) << connected;
        EXPECT_EQ(!store.calls().empty(), c.store_asked);
        program.end_input();
        EXPECT_EQ(program.exit_status(), 0);
        EXPECT_EQ(occurrences(read_text(err), "[settings] the credential store did not answer within 2 s"),
                  c.store_asked ? 1u : 0u)
            << read_text(err);
    }
}

}  // namespace
}  // namespace qmx::gui
