// The trial runs of bwrap and the D-Bus proxy: every way either can fail to
// start is named with the package that mends it, one that never ends costs
// no more than the bound, the trial asks for the namespaces the web process
// gets, and nothing in quillmex's environment steers the answer.
#include "shell/web_sandbox.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace qmx::gui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct ScratchDir {
    fs::path path;
    ScratchDir() {
        std::string tmpl = (fs::temp_directory_path() / "qmx-bwrap-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path script(const std::string& name, const std::string& body, fs::perms mode) const {
        fs::path p = path / name;
        std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(p, mode);
        return p;
    }
};

// The trial's answer as one text: empty when the sandbox can start.
std::string said(const std::optional<SandboxFailure>& failure) {
    return failure ? failure->reason + " [" + failure->package + "]" : "";
}

TEST(SandboxTrial, SaysWhyBwrapOrTheDbusProxyCannotStart) {
    ScratchDir dir;
    const auto exec = fs::perms::owner_all;
    const auto plain = fs::perms::owner_read | fs::perms::owner_write;
    struct Case {
        fs::path program;
        std::string failure;  // empty: the sandbox can start
    };
    const fs::path missing = dir.path / "missing";
    const fs::path plain_file = dir.script("plain", "exit 0", plain);
    const fs::path refuses = dir.script("refuses", "echo 'bwrap: No permissions to create new namespace' >&2; exit 1",
                                        exec);
    const fs::path killed = dir.script("killed", "kill -9 $$", exec);
    const fs::path hangs = dir.script("hangs", "exec sleep 60", exec);
    const fs::path runs = dir.script("runs", "exit 0", exec);
    const Case cases[] = {
        {missing, missing.string() + " is missing"},
        {plain_file, plain_file.string() + " is not executable"},
        {refuses, refuses.string() + " failed with status 1"},
        {killed, killed.string() + " was ended by signal 9"},
        {hangs, hangs.string() + " did not finish within 300 ms"},
        {runs, ""},
    };
    for (const Case& c : cases) {
        SandboxTrial as_bwrap(c.program.string(), runs.string());
        EXPECT_EQ(said(as_bwrap.failure(300ms)), c.failure.empty() ? "" : c.failure + " [bubblewrap]");
        SandboxTrial as_dbus_proxy(runs.string(), c.program.string());
        EXPECT_EQ(said(as_dbus_proxy.failure(300ms)), c.failure.empty() ? "" : c.failure + " [xdg-dbus-proxy]");
    }
    const fs::path records = dir.script("records", "printf '%s\\n' \"$@\" > \"$0.args\"", exec);
    EXPECT_EQ(said(SandboxTrial(records.string(), runs.string()).failure(300ms)), "");
    std::ifstream args(records.string() + ".args");
    const std::string seen(std::istreambuf_iterator<char>(args), {});
    for (const char* ns : {"--unshare-pid\n", "--unshare-net\n", "--unshare-ipc\n", "--unshare-uts\n"})
        EXPECT_NE(seen.find(ns), std::string::npos) << ns << " in " << seen;
}

// A `true` that fails, found first on PATH, says nothing about the sandbox:
// with the real bwrap and proxy the trial still passes.
TEST(SandboxTrial, ThePathItIsStartedWithDoesNotSteerIt) {
    if (SandboxTrial().failure()) GTEST_SKIP() << "no working sandbox here to begin with";
    ScratchDir dir;
    dir.script("true", "exit 1", fs::perms::owner_all);
    const char* inherited = std::getenv("PATH");
    const std::string path = inherited ? inherited : "";
    ASSERT_EQ(::setenv("PATH", (dir.path.string() + ":" + path).c_str(), 1), 0);
    auto failure = SandboxTrial().failure();
    if (inherited)
        ::setenv("PATH", path.c_str(), 1);
    else
        ::unsetenv("PATH");
    EXPECT_EQ(said(failure), "");
}

}  // namespace
}  // namespace qmx::gui
