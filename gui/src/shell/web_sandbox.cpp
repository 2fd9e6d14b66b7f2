/*
 * Finds out by trial whether two helper programs can run, and words the reason when one cannot.
 * Constructing a SandboxTrial spawns both without waiting; web_sandbox_usable later collects their
 * exit statuses and logs a failure. Each SandboxToolRun owns one child process: pid_ above 0 means
 * the child is still to be reaped, and it goes back to -1 after that, so the destructor never
 * signals a process id the system may have reused.
 */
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

#include "base/debug_switch.hpp"
#include "base/number_text.hpp"

namespace qmx::gui {
namespace {

// The namespaces WebKit asks bwrap for, around a command that does nothing,
// named by its full path: a `true` found through PATH would be whatever the
// environment puts first.
std::vector<std::string> bwrap_arguments(std::string bwrap) {
    // Without the read-only bind of / the new root would be empty and /bin/true could not be found
    // in it.
    return {std::move(bwrap),
            "--unshare-uts",
            "--unshare-pid",
            "--unshare-net",
            "--unshare-ipc",
            "--die-with-parent",
            "--ro-bind",
            "/",
            "/",
            "/bin/true"};
}

}  // namespace

// argv must not be empty, as its first entry is the program's path. It is taken by value because
// posix_spawn wants mutable strings; the pointers in args stay valid until the spawn has returned.
SandboxToolRun::SandboxToolRun(std::vector<std::string> argv, std::string package)
    : program_(argv.front()), package_(std::move(package)) {
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    char* no_environment[] = {nullptr};
    // The program's own complaint would be a second line; ours names the fix.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    int rc = posix_spawn(&pid_, program_.c_str(), &actions, nullptr, args.data(), no_environment);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself instead of setting errno.
    if (rc != 0) {
        pid_ = -1;
        spawn_failure_ = failed(rc == ENOENT   ? "is missing"
                                : rc == EACCES ? "is not executable"
                                               : "cannot be run: " + std::string(strerrordesc_np(rc)));
        return;
    }
    // A pidfd becomes readable when the child ends, so failure() can sleep in poll. Where the call
    // fails, the -1 selects the 1 ms sleeps instead.
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
}

// Covers a run whose answer was never asked for: the child is killed and reaped, so no zombie
// stays behind.
SandboxToolRun::~SandboxToolRun() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (pidfd_ >= 0) ::close(pidfd_);
}

std::optional<SandboxFailure> SandboxToolRun::failed(std::string how) const {
    return SandboxFailure{program_ + " " + how, package_};
}

std::optional<SandboxFailure> SandboxToolRun::failure(std::chrono::steady_clock::time_point deadline,
                                                      std::chrono::milliseconds bound) {
    if (pid_ <= 0) return spawn_failure_;
    int status = 0;
    for (;;) {
        // Asked before the clock is looked at, so a program that ended in time still counts when
        // its turn comes after the deadline.
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) break;
        // An interrupted call goes on to the deadline check and is tried again; after another
        // error there is no child left to wait for.
        if (done < 0 && errno != EINTR) {
            pid_ = -1;
            return failed("could not be waited for");
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Less than a millisecond left truncates to 0 and counts as expired.
        if (left.count() <= 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
            return failed("did not finish within " + decimal_text(bound.count()) + " ms");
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
    if (WIFEXITED(status)) return failed("failed with status " + decimal_text(WEXITSTATUS(status)));
    return failed("was ended by signal " + decimal_text(WTERMSIG(status)));
}

SandboxTrial::SandboxTrial(std::string bwrap, std::string dbus_proxy)
    : bwrap_(bwrap_arguments(std::move(bwrap)), "bubblewrap"),
      dbus_proxy_({std::move(dbus_proxy), "--version"}, "xdg-dbus-proxy") {}

std::optional<SandboxFailure> SandboxTrial::failure(std::chrono::milliseconds bound) {
    // Both programs share one deadline: if bwrap takes 2000 of 3000 ms, the proxy has 1000 left.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    auto bwrap = bwrap_.failure(deadline, bound);
    auto dbus_proxy = dbus_proxy_.failure(deadline, bound);
    // When both fail, only bwrap's failure is reported.
    return bwrap ? bwrap : dbus_proxy;
}

std::string sandbox_off_line(const SandboxFailure& failure) {
    return "quillmex: starting without the web process sandbox: " + failure.reason + "; install or repair the " +
           failure.package + " package to have it";
}

bool web_sandbox_usable(SandboxTrial& trial) {
    auto failure = trial.failure();
    if (!failure) return true;
    log_line(sandbox_off_line(*failure));
    return false;
}

}  // namespace qmx::gui
