// The web process runs in WebKit's bubblewrap sandbox; when bwrap cannot
// start there (missing, not executable, namespaces refused), WebKit ends the
// whole program before any window. One trial run of bwrap at start says
// whether the sandbox can be turned on; without it the window still opens,
// so the trader can close positions.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

namespace qmx::gui {

// Where WebKit runs bubblewrap from.
inline constexpr const char* BWRAP_PATH = "/usr/bin/bwrap";
// A bwrap that has not ended by then counts as one that cannot start.
inline constexpr std::chrono::milliseconds SANDBOX_TRIAL_BOUND{3000};

// bwrap making the namespaces the web process gets and running `true` in
// them, started at once and looked at later, so the window's other start-up
// work runs meanwhile.
class SandboxTrial {
public:
    explicit SandboxTrial(std::string bwrap = BWRAP_PATH);
    ~SandboxTrial();
    SandboxTrial(const SandboxTrial&) = delete;
    SandboxTrial& operator=(const SandboxTrial&) = delete;

    // Waits for the trial (at most `bound` from now; a late one is killed)
    // and answers why the sandbox cannot start, or none when it can. Once.
    std::optional<std::string> failure(std::chrono::milliseconds bound = SANDBOX_TRIAL_BOUND);

private:
    std::string bwrap_;
    pid_t pid_ = -1;
    int pidfd_ = -1;
    std::optional<std::string> spawn_failure_;
};

// The line the program prints when it starts without the sandbox.
std::string sandbox_off_line(const std::string& reason);

// Runs the trial's answer to its end: true when the sandbox may be turned
// on; otherwise prints sandbox_off_line on standard error.
bool web_sandbox_usable(SandboxTrial& trial);

}  // namespace qmx::gui
