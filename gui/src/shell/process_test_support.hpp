// Starting the real executable from tests: arguments, extra environment,
// captured output and a bounded wait (the process is killed past it).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

// POSIX leaves the declaration of this variable to the program.
extern "C" char** environ;

namespace qmx::gui::testing {

// When the process cannot be spawned, status stays -1 and err holds the system's error text
// instead of captured output.
struct ProcessResult {
    int status = -1;  // exit status; -1 when killed or signalled
    bool timed_out = false;
    std::string out;
    std::string err;
};

// `env_unset` names variables removed from the child's environment;
// `env_set` holds "NAME=value" entries added to it.

inline ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                                 const std::vector<std::string>& env_unset, const std::vector<std::string>& env_set,
                                 std::chrono::milliseconds limit) {
    ProcessResult result;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool drop = false;
        // The "=" makes the whole name match: unsetting HOME drops "HOME=/x" but keeps
        // "HOMEPAGE=y".
        for (const std::string& name : env_unset) drop = drop || entry.rfind(name + "=", 0) == 0;
        // For "A=1" the prefix is "A=", so an inherited A is removed and the child sees one value.
        for (const std::string& set : env_set) drop = drop || entry.rfind(set.substr(0, set.find('=') + 1), 0) == 0;
        if (!drop) env.push_back(entry);
    }
    env.insert(env.end(), env_set.begin(), env_set.end());
    std::vector<char*> envp, argv;
    // These pointers refer into the strings of `env`, which must not change until the spawn is
    // done; the null entry ends the array.
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2], err[2];
    // Close-on-exec keeps the original pipe ends out of the child; the copies made by dup2 on 1
    // and 2 do not inherit the flag.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // While the parent held a write end, the reads below would never see end of file.
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
        close(out[0]);
        close(err[0]);
        result.err = std::strerror(rc);
        return result;
    }
    auto deadline = std::chrono::steady_clock::now() + limit;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    // Counts pipes still open: the loop ends at end of file on both, or at the deadline.
    int open_fds = 2;
    while (open_fds > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        // A timeout or an interrupted call returns to the top, where the deadline is checked
        // again.
        if (poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            // Takes at most 4096 bytes a turn; if more is waiting, the next poll returns at once.
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                // poll skips negative descriptors, so the entry is retired without shifting the
                // other's index.
                fds[i].fd = -1;
                --open_fds;
            } else {
                (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
            }
        }
    }
    // Only a timeout leaves descriptors open here.
    for (pollfd& f : fds) {
        if (f.fd >= 0) close(f.fd);
    }
    int wstatus = 0;
    // Collects the killed child too, so no zombie is left behind.
    waitpid(pid, &wstatus, 0);
    result.status = (!result.timed_out && WIFEXITED(wstatus)) ? WEXITSTATUS(wstatus) : -1;
    return result;
}

}  // namespace qmx::gui::testing
