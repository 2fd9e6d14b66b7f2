// quillmex-cmd holds the login's password as the window does: once it runs,
// it writes no core file and is not dumpable, even where it was started with
// core files allowed.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qmx::gui {
namespace {

namespace fs = std::filesystem;

// The line of /proc/<pid>/<file> that starts with `key`, without the key.
std::string proc_line(pid_t pid, const char* file, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(key)) return line.substr(key.size());
    return "";
}

// "user:group". /proc/<pid> is owned by the process's own effective user and
// group while it is dumpable, by root's once it is not.
std::string owner_text(uid_t uid, gid_t gid) { return std::to_string(uid) + ":" + std::to_string(gid); }

// The effective id of a "Uid:" or "Gid:" line's value (real, effective, saved, fs).
std::string effective_id(const std::string& ids) {
    std::string real, effective;
    std::istringstream(ids) >> real >> effective;
    return effective;
}

TEST(QuillmexCmd, TurnsCoreDumpsOffFirstThing) {
    std::string tmpl = (fs::temp_directory_path() / "qmx-cmd-XXXXXX").string();
    const fs::path appdata = ::mkdtemp(tmpl.data());
    const std::string exe = (fs::read_symlink("/proc/self/exe").parent_path() / "quillmex-cmd").string();
    std::string env_appdata = "APPDATA=" + appdata.string();
    char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    char* envp[] = {env_appdata.data(), nullptr};
    int in[2], out[2], start[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(start, O_CLOEXEC), 0);  // the child's errno when it cannot start the program
    // Not being dumpable only shows for a process whose own user and group are
    // not both root's. As root, only the group changes: the user stays root,
    // so the program is reached wherever the tree is.
    const bool as_other_group = ::geteuid() == 0 && ::getegid() == 0;
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        rlimit allowed{RLIM_INFINITY, RLIM_INFINITY};
        ::getrlimit(RLIMIT_CORE, &allowed);
        allowed.rlim_cur = allowed.rlim_max;
        const bool ready = ::setrlimit(RLIMIT_CORE, &allowed) == 0 &&
                           (!as_other_group ||
                            (::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0)) &&
                           ::dup2(in[0], 0) >= 0 && ::dup2(out[1], 1) >= 0 && ::dup2(quiet, 2) >= 0;
        if (ready) ::execve(exe.c_str(), argv, envp);
        const int error = errno;
        (void)!::write(start[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(start[1]);
    ::close(quiet);
    int start_error = 0;
    const ssize_t got = ::read(start[0], &start_error, sizeof start_error);
    ::close(start[0]);
    if (got != 0) {
        ::close(in[1]);
        ::close(out[0]);
        ::waitpid(pid, nullptr, 0);
        fs::remove_all(appdata);
        FAIL() << "could not start " << exe << ": " << strerrordesc_np(start_error);
    }
    // Once it answers, main is well past its start.
    const std::string request = R"({"id":1,"cmd":"get_version","args":{}})"
                                "\n";
    ASSERT_EQ(::write(in[1], request.data(), request.size()), static_cast<ssize_t>(request.size()));
    std::string answer;
    for (char c = 0; answer.find('\n') == std::string::npos;) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 20'000) <= 0 || ::read(out[0], &c, 1) != 1) break;
        answer += c;
    }
    EXPECT_NE(answer.find("\"id\":1"), std::string::npos) << answer;

    const std::string core = proc_line(pid, "limits", "Max core file size");
    struct stat status_file {};
    const int stat_rc = ::stat(("/proc/" + std::to_string(pid) + "/status").c_str(), &status_file);
    const std::string own = effective_id(proc_line(pid, "status", "Uid:\t")) + ":" +
                            effective_id(proc_line(pid, "status", "Gid:\t"));
    ::close(in[1]);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(out[0]);
    fs::remove_all(appdata);

    std::string soft, hard;
    std::istringstream(core) >> soft >> hard;
    EXPECT_EQ(soft + " " + hard, "0 0") << "core file size:" << core;
    ASSERT_EQ(stat_rc, 0);
    ASSERT_NE(own, owner_text(0, 0)) << "as root's user and group, being dumpable does not show";
    EXPECT_EQ(owner_text(status_file.st_uid, status_file.st_gid), owner_text(0, 0))
        << "dumpable: /proc/<pid> is owned by the program's own user and group, " << own;
}

}  // namespace
}  // namespace qmx::gui
