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

TEST(QuillmexCmd, TurnsCoreDumpsOffFirstThing) {
    std::string tmpl = (fs::temp_directory_path() / "qmx-cmd-XXXXXX").string();
    const fs::path appdata = ::mkdtemp(tmpl.data());
    const std::string exe = (fs::read_symlink("/proc/self/exe").parent_path() / "quillmex-cmd").string();
    std::string env_appdata = "APPDATA=" + appdata.string();
    char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    char* envp[] = {env_appdata.data(), nullptr};
    int in[2], out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    // A process not dumpable has its /proc files owned by root, which only
    // shows for a process that is not root itself: as root, run it as nobody.
    const bool as_nobody = ::geteuid() == 0;
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        rlimit allowed{RLIM_INFINITY, RLIM_INFINITY};
        ::getrlimit(RLIMIT_CORE, &allowed);
        allowed.rlim_cur = allowed.rlim_max;
        if (::setrlimit(RLIMIT_CORE, &allowed) != 0) ::_exit(120);
        if (as_nobody && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                          ::setresuid(65534, 65534, 65534) != 0))
            ::_exit(121);
        if (::dup2(in[0], 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(quiet, 2) < 0) ::_exit(122);
        ::execve(exe.c_str(), argv, envp);
        ::_exit(123);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(quiet);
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
    const std::string uid = proc_line(pid, "status", "Uid:\t");
    ::close(in[1]);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(out[0]);
    fs::remove_all(appdata);

    std::string soft, hard;
    std::istringstream(core) >> soft >> hard;
    EXPECT_EQ(soft + " " + hard, "0 0") << "core file size:" << core;
    ASSERT_EQ(stat_rc, 0);
    ASSERT_FALSE(uid.empty() || uid.starts_with("0\t")) << "as root, being dumpable does not show: " << uid;
    EXPECT_EQ(status_file.st_uid, 0u) << "dumpable: /proc/<pid> is owned by the program's own user; " << uid;
}

}  // namespace
}  // namespace qmx::gui
