// The trial run of bwrap: every way it can fail to start is named, a bwrap
// that never ends costs no more than the bound, and the trial asks for the
// namespaces the web process gets.
#include "shell/web_sandbox.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

TEST(SandboxTrial, SaysWhyBwrapCannotStart) {
    ScratchDir dir;
    const auto exec = fs::perms::owner_all;
    const auto plain = fs::perms::owner_read | fs::perms::owner_write;
    struct Case {
        fs::path bwrap;
        std::string failure;  // empty: the sandbox can start
    };
    const fs::path missing = dir.path / "missing";
    const fs::path plain_file = dir.script("plain", "exit 0", plain);
    const fs::path refuses = dir.script("refuses", "echo 'bwrap: No permissions to create new namespace' >&2; exit 1",
                                        exec);
    const fs::path killed = dir.script("killed", "kill -9 $$", exec);
    const fs::path hangs = dir.script("hangs", "exec sleep 60", exec);
    const fs::path runs = dir.script("runs", "printf '%s\\n' \"$@\" > \"$0.args\"", exec);
    const Case cases[] = {
        {missing, missing.string() + " is missing"},
        {plain_file, plain_file.string() + " is not executable"},
        {refuses, refuses.string() + " failed with status 1"},
        {killed, killed.string() + " was ended by signal 9"},
        {hangs, hangs.string() + " did not finish within 300 ms"},
        {runs, ""},
    };
    for (const Case& c : cases) {
        SandboxTrial trial(c.bwrap.string());
        EXPECT_EQ(trial.failure(300ms).value_or(""), c.failure) << c.bwrap;
    }
    std::ifstream args(runs.string() + ".args");
    const std::string seen(std::istreambuf_iterator<char>(args), {});
    for (const char* ns : {"--unshare-pid\n", "--unshare-net\n", "--unshare-ipc\n", "--unshare-uts\n"})
        EXPECT_NE(seen.find(ns), std::string::npos) << ns << " in " << seen;
}

}  // namespace
}  // namespace qmx::gui
