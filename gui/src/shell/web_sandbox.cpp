#include "shell/web_sandbox.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "base/debug_switch.hpp"
#include "base/number_text.hpp"

extern "C" char** environ;

namespace qmx::gui {
namespace {

// The namespaces WebKit asks bwrap for, around a command that does nothing.
std::vector<std::string> trial_arguments(const std::string& bwrap) {
    return {bwrap,
            "--unshare-uts",
            "--unshare-pid",
            "--unshare-net",
            "--unshare-ipc",
            "--die-with-parent",
            "--ro-bind",
            "/",
            "/",
            "true"};
}

}  // namespace

SandboxTrial::SandboxTrial(std::string bwrap) : bwrap_(std::move(bwrap)) {
    std::vector<std::string> args = trial_arguments(bwrap_);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // bwrap's own complaint would be a second line; ours names the fix.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    int rc = posix_spawn(&pid_, bwrap_.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        spawn_failure_ = bwrap_ + (rc == ENOENT   ? " is missing"
                                   : rc == EACCES ? " is not executable"
                                                  : " cannot be run: " + std::string(strerrordesc_np(rc)));
        return;
    }
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
}

SandboxTrial::~SandboxTrial() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (pidfd_ >= 0) ::close(pidfd_);
}

std::optional<std::string> SandboxTrial::failure(std::chrono::milliseconds bound) {
    if (pid_ <= 0) return spawn_failure_;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    for (;;) {
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) break;
        if (done < 0 && errno != EINTR) {
            pid_ = -1;
            return bwrap_ + " could not be waited for";
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
            return bwrap_ + " did not finish within " + decimal_text(bound.count()) + " ms";
        }
        if (pidfd_ >= 0) {
            pollfd p{pidfd_, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left.count()));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // no pidfd on this kernel
        }
    }
    pid_ = -1;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
    if (WIFEXITED(status)) return bwrap_ + " failed with status " + decimal_text(WEXITSTATUS(status));
    return bwrap_ + " was ended by signal " + decimal_text(WTERMSIG(status));
}

std::string sandbox_off_line(const std::string& reason) {
    return "quillmex: starting without the web process sandbox: " + reason +
           "; install or repair the bubblewrap package to have it";
}

bool web_sandbox_usable(SandboxTrial& trial) {
    auto failure = trial.failure();
    if (!failure) return true;
    log_line(sandbox_off_line(*failure));
    return false;
}

}  // namespace qmx::gui
