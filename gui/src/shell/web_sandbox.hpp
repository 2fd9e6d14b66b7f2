// The web process runs in WebKit's bubblewrap sandbox, its D-Bus reached
// through xdg-dbus-proxy; when either cannot start there (missing, not
// executable, namespaces refused), WebKit ends the whole program before any
// window. One trial run of each at start says whether the sandbox can be
// turned on; without it the window still opens, so the trader can close
// positions.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace qmx::gui {

// Where WebKit runs bubblewrap and the D-Bus proxy from (fixed in WebKit,
// not looked up on PATH).
inline constexpr const char* BWRAP_PATH = "/usr/bin/bwrap";
inline constexpr const char* DBUS_PROXY_PATH = "/usr/bin/xdg-dbus-proxy";
// A trial that has not ended by then counts as one that cannot start.
inline constexpr std::chrono::milliseconds SANDBOX_TRIAL_BOUND{3000};

// Why the sandbox cannot start, and the package that mends it.
struct SandboxFailure {
    std::string reason;
    std::string package;
};

// One program of the trial, started at once, its output thrown away and its
// environment empty: nothing quillmex was started with steers the answer.
class SandboxToolRun {
public:
    SandboxToolRun(std::vector<std::string> argv, std::string package);
    ~SandboxToolRun();
    SandboxToolRun(const SandboxToolRun&) = delete;
    SandboxToolRun& operator=(const SandboxToolRun&) = delete;

    // Waits for the program until `deadline` (a late one is killed; `bound`
    // names the wait in the answer): none when it ended with status 0. Once.
    std::optional<SandboxFailure> failure(std::chrono::steady_clock::time_point deadline,
                                          std::chrono::milliseconds bound);

private:
    std::optional<SandboxFailure> failed(std::string how) const;

    std::string program_;
    std::string package_;
    pid_t pid_ = -1;
    int pidfd_ = -1;
    std::optional<SandboxFailure> spawn_failure_;
};

// bwrap making the namespaces the web process gets and running /bin/true in
// them, and the D-Bus proxy asked for its version, both started at once and
// looked at later, so the window's other start-up work runs meanwhile.
class SandboxTrial {
public:
    explicit SandboxTrial(std::string bwrap = BWRAP_PATH, std::string dbus_proxy = DBUS_PROXY_PATH);

    // Waits for the trial (at most `bound` from now) and answers why the
    // sandbox cannot start, or none when it can. Once.
    std::optional<SandboxFailure> failure(std::chrono::milliseconds bound = SANDBOX_TRIAL_BOUND);

private:
    SandboxToolRun bwrap_;
    SandboxToolRun dbus_proxy_;
};

// The line the program prints when it starts without the sandbox.
std::string sandbox_off_line(const SandboxFailure& failure);

// Runs the trial's answer to its end: true when the sandbox may be turned
// on; otherwise prints sandbox_off_line on standard error.
bool web_sandbox_usable(SandboxTrial& trial);

}  // namespace qmx::gui
