// The quillmex-cmd program as a child process for tests: JSON lines over
// pipes, its standard error optionally in a file, signals and a bounded wait
// for its end.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace qmx::gui::testing {

using nlohmann::json;

// Starts `exe` with `env`, its standard input and output on pipes whose
// other ends are answered (close-on-exec here), its standard error in
// `err_file` (inherited when empty); the pid, or -1.
inline pid_t spawn_piped(const std::filesystem::path& exe, std::vector<std::string> env,
                         const std::filesystem::path& err_file, int& to_child, int& from_child) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (!err_file.empty())
        posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = exe.string();
    char* argv[] = {path.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_child = in[1];
    from_child = out[0];
    return pid;
}

class Program {
public:
    // `err_file`: where the program's standard error goes (inherited when
    // empty); `env_set`: "NAME=value" entries in place of the test's own.
    Program(const std::filesystem::path& exe, const std::filesystem::path& appdata,
            const std::filesystem::path& err_file = {}, const std::vector<std::string>& env_set = {}) {
        std::vector<std::string> env{"APPDATA=" + appdata.string()};
        env.insert(env.end(), env_set.begin(), env_set.end());
        auto replaced = [&](std::string_view entry) {
            for (const std::string& set : env_set)
                if (entry.starts_with(set.substr(0, set.find('=') + 1))) return true;
            return entry.starts_with("APPDATA=") || entry.starts_with("QUILLMEX_DEBUG=");
        };
        for (char** e = environ; *e; ++e)
            if (!replaced(*e)) env.emplace_back(*e);
        pid_ = spawn_piped(exe, std::move(env), err_file, to_child_, from_child_);
    }
    ~Program() {
        end_input();
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (from_child_ >= 0) ::close(from_child_);
    }
    bool started() const { return pid_ > 0; }

    // The answer, or null when the output ends or stalls for `stall`.
    json call(int id, std::string_view cmd, const json& args = json::object(),
              std::chrono::milliseconds stall = std::chrono::seconds(20)) {
        std::string line = json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump() + "\n";
        if (::write(to_child_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return json();
        return read_until([id](const json& l) { return l.contains("id") && l["id"] == id; }, stall);
    }
    // Writes `text` to the program's input, however long it takes (call it
    // beside a reader: the program stops reading when its output is full).
    bool write_all(std::string_view text) {
        while (!text.empty()) {
            ssize_t n = ::write(to_child_, text.data(), text.size());
            if (n <= 0) return false;
            text.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    void end_input() {
        if (to_child_ >= 0) ::close(to_child_);
        to_child_ = -1;
    }
    // Reads lines until `match` accepts one (answered) or the output ends or stalls (null).
    json read_until(const std::function<bool(const json&)>& match,
                    std::chrono::milliseconds stall = std::chrono::seconds(20)) {
        for (;;) {
            for (auto nl = buffer_.find('\n'); nl != std::string::npos; nl = buffer_.find('\n')) {
                lines.push_back(json::parse(buffer_.substr(0, nl), nullptr, false));
                buffer_.erase(0, nl + 1);
                if (match(lines.back())) return lines.back();
            }
            pollfd p{from_child_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(stall.count())) <= 0) return json();
            char chunk[4096];
            ssize_t n = ::read(from_child_, chunk, sizeof chunk);
            if (n <= 0) return json();
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    void signal(int sig) {
        if (pid_ > 0) ::kill(pid_, sig);
    }
    // Exit status once the program ended by itself, bounded (in 10 ms steps).
    // Its output is kept read meanwhile: a program blocked on a full pipe never ends.
    std::optional<int> exit_status(int steps = 1000) {
        for (int i = 0; i < steps; ++i) {
            for (pollfd p{from_child_, POLLIN, 0}; from_child_ >= 0 && ::poll(&p, 1, 0) > 0;) {
                char chunk[4096];
                ssize_t n = ::read(from_child_, chunk, sizeof chunk);
                if (n <= 0) break;
                buffer_.append(chunk, static_cast<std::size_t>(n));
            }
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            ::usleep(10'000);
        }
        return std::nullopt;
    }

    std::vector<json> lines;

private:
    pid_t pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
    std::string buffer_;
};

}  // namespace qmx::gui::testing
