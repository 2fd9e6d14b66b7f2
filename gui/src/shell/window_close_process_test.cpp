// The real executable on the private display, closed the way a window
// manager closes it: the process must end by itself, cleanly.
#include <gtest/gtest.h>
// After gtest: Xlib's macros would clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef None
#undef Bool

#include <arpa/inet.h>
#include <gio/gio.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "shell/process_test_support.hpp"
#include "testing/closed_port.hpp"
#include "shell/web_sandbox.hpp"

namespace qmx::gui {
namespace {

using namespace std::chrono_literals;

// The top-level window with that exact name, or 0.
Window find_window(Display* d, Window root, const char* name) {
    Window parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, root, &root, &parent, &children, &n)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < n && !found; ++i) {
        char* wm_name = nullptr;
        if (XFetchName(d, children[i], &wm_name) && wm_name) {
            if (std::strcmp(wm_name, name) == 0) found = children[i];
            XFree(wm_name);
        }
        if (!found) found = find_window(d, children[i], name);
    }
    if (children) XFree(children);
    return found;
}

void ask_to_close(Display* d, Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    XFlush(d);
}

// The process id the window's toplevel was tagged with, or 0.
pid_t window_pid(Display* d, Window w) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    pid_t pid = 0;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type, &format, &items,
                           &after, &data) == Success &&
        data && items == 1 && format == 32)
        pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return pid;
}

// Starts the executable (under `launcher`, a command that ends by running
// the arguments it is given, when not empty) and closes its window once the
// setup step titled it (within `title_within`), after `on_titled` looked at
// the running process; the process is killed after `limit`.
testing::ProcessResult close_once_titled(const std::vector<std::string>& env_set, std::chrono::seconds title_within,
                                         std::chrono::seconds limit, const std::function<void(pid_t)>& on_titled = {},
                                         std::vector<std::string> launcher = {}) {
    Display* d = XOpenDisplay(nullptr);
    EXPECT_NE(d, nullptr) << "needs a display (run through scripts/with-display)";
    if (!d) return {};
    // Windows come and go while we walk the tree; a vanished one is no error.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    std::thread closer([d, title_within, &on_titled] {
        auto deadline = std::chrono::steady_clock::now() + title_within;
        Window w = 0;
        while (!w && std::chrono::steady_clock::now() < deadline) {
            w = find_window(d, DefaultRootWindow(d), "quillmex v0.9.137 (f9f35c45)");
            if (!w) std::this_thread::sleep_for(50ms);
        }
        if (w && on_titled) on_titled(window_pid(d, w));
        if (w) ask_to_close(d, w);
    });
    std::vector<std::string> args = {"--debug"};
    std::string program = QMX_EXECUTABLE;
    if (!launcher.empty()) {
        args.insert(args.begin(), program);
        args.insert(args.begin(), launcher.begin() + 1, launcher.end());
        program = launcher.front();
    }
    auto r = testing::run_process(program, args, {"QUILLMEX_TEST_AUTOMATION"}, env_set, limit);
    closer.join();
    XCloseDisplay(d);
    return r;
}

TEST(ExecutableWindow, ClosingTheWindowEndsTheProcessCleanly) {
    // Bounded: the process runner kills the program after its own limit.
    auto r = close_once_titled({}, 40s, 60s);
    EXPECT_FALSE(r.timed_out) << "the window never closed";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("panicked"), std::string::npos) << r.err;
}

bool answers(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return connected;
}

// The running window writes no core file (its limit is 0), and a remote
// inspector asked for through the environment never opens: no port answers.
TEST(ExecutableWindow, RunsWithoutCoreFilesOrARemoteInspector) {
    const int http_port = qmx::test::closed_port(), port = qmx::test::closed_port();
    ASSERT_TRUE(http_port > 0 && port > 0 && http_port != port);
    // The program starts with core files allowed, as on many desktops.
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &before), 0);
    rlimit allowed{before.rlim_max, before.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &allowed), 0);
    std::string core_limit;
    bool inspector_answered = false;
    auto r = close_once_titled({"WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:" + std::to_string(http_port),
                                "WEBKIT_INSPECTOR_SERVER=127.0.0.1:" + std::to_string(port)},
                               40s, 60s, [&](pid_t pid) {
                                   std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
                                   for (std::string line; std::getline(limits, line);)
                                       if (line.starts_with("Max core file size")) core_limit = line;
                                   // The inspector opens with the web context, before the title is set.
                                   for (int i = 0; i < 10 && !inspector_answered; ++i) {
                                       inspector_answered = answers(http_port) || answers(port);
                                       std::this_thread::sleep_for(100ms);
                                   }
                               });
    setrlimit(RLIMIT_CORE, &before);
    EXPECT_FALSE(r.timed_out) << "the window never closed";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(inspector_answered);
    EXPECT_TRUE(core_limit.find(" 0 ") != std::string::npos && core_limit.find("unlimited") == std::string::npos)
        << core_limit;
}

// A session bus of its own on which the Secret Service's name belongs to a
// connection that drops every call: each call to the store waits out the
// bus's time-out (25 s).
class SilentSecretService {
public:
    SilentSecretService() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qmx-silent-bus-XXXXXX").string();
        dir_ = ::mkdtemp(tmpl.data());
        address_ = "unix:path=" + (dir_ / "bus").string();
        std::string listen = "--address=" + address_;
        char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--session"), const_cast<char*>("--nofork"),
                        listen.data(), nullptr};
        if (posix_spawnp(&daemon_, "dbus-daemon", nullptr, nullptr, argv, environ) != 0) daemon_ = -1;
        for (int i = 0; i < 200 && daemon_ > 0 && !bus_; ++i) {
            if (std::filesystem::exists(dir_ / "bus")) {
                bus_ = g_dbus_connection_new_for_address_sync(
                    address_.c_str(),
                    static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                    nullptr, nullptr, nullptr);
            }
            if (!bus_) std::this_thread::sleep_for(25ms);
        }
        if (!bus_) return;
        g_dbus_connection_add_filter(bus_, drop_calls, nullptr, nullptr);
        GVariant* owned = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.secrets", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
            nullptr, nullptr);
        if (owned) {
            guint32 reply = 0;
            g_variant_get(owned, "(u)", &reply);
            owns_name_ = reply == 1;  // the primary owner
            g_variant_unref(owned);
        }
    }
    ~SilentSecretService() {
        if (bus_) g_object_unref(bus_);
        if (daemon_ > 0) {
            kill(daemon_, SIGTERM);
            waitpid(daemon_, nullptr, 0);
        }
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    SilentSecretService(const SilentSecretService&) = delete;
    SilentSecretService& operator=(const SilentSecretService&) = delete;

    bool ready() const { return owns_name_; }
    const std::string& address() const { return address_; }

private:
    static GDBusMessage* drop_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
        if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
            g_object_unref(message);
            return nullptr;
        }
        return message;
    }

    std::filesystem::path dir_;
    std::string address_;
    pid_t daemon_ = -1;
    GDBusConnection* bus_ = nullptr;
    bool owns_name_ = false;
};

// The window is set up and its event loop serves a close long before a
// store that never answers could have timed out: with no settings file, and
// with a file still holding a login to move (that move may wait; the window
// may not).
TEST(ExecutableWindow, ASecretServiceThatNeverAnswersHoldsNeitherSetupNorClose) {
    SilentSecretService silent;
    ASSERT_TRUE(silent.ready());
    const std::pair<const char*, std::string> settings[] = {
        {"no settings file", ""},
        {"a login to move", "[broker]\nbase_url = \"https://dx.example\"\nusername = \"trader\"\npassword = \"pw\"\n"},
    };
    for (const auto& [what, text] : settings) {
        SCOPED_TRACE(what);
        std::string tmpl = (std::filesystem::temp_directory_path() / "qmx-appdata-XXXXXX").string();
        std::filesystem::path appdata = ::mkdtemp(tmpl.data());
        if (!text.empty()) {
            std::filesystem::create_directories(appdata / "quillmex");
            std::ofstream(appdata / "quillmex" / "config.toml") << text;
        }
        auto r = close_once_titled({"DBUS_SESSION_BUS_ADDRESS=" + silent.address(), "APPDATA=" + appdata.string()}, 10s,
                                   20s);
        EXPECT_FALSE(r.timed_out) << "the window was not set up and closed within 20 s";
        EXPECT_EQ(r.status, 0) << r.err;
        std::error_code ec;
        std::filesystem::remove_all(appdata, ec);
    }
}

// A bwrap or a D-Bus proxy that cannot start (here a script in its place,
// in a mount namespace of the test's own) must not cost the window: it opens
// without the sandbox and says so, once, on standard error, naming the one
// that failed.
TEST(ExecutableWindow, OpensWithoutTheSandboxWhereBwrapOrTheDbusProxyCannotStart) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qmx-bwrap-XXXXXX").string();
    std::filesystem::path dir = ::mkdtemp(tmpl.data());
    const std::filesystem::path fake = dir / "fails";
    std::ofstream(fake) << "#!/bin/sh\necho 'cannot start here' >&2\nexit 1\n";
    std::filesystem::permissions(fake, std::filesystem::perms::owner_all | std::filesystem::perms::others_exec |
                                           std::filesystem::perms::others_read);
    // As root a mount namespace alone; otherwise inside a user namespace of our own.
    std::vector<std::string> unshare = {"/usr/bin/unshare"};
    for (const std::vector<std::string>& flags :
         {std::vector<std::string>{"-m"}, std::vector<std::string>{"-r", "-m"}}) {
        std::vector<std::string> trial = flags;
        trial.insert(trial.end(), {"--propagation", "private", "true"});
        if (testing::run_process(unshare.front(), trial, {}, {}, 10s).status == 0) {
            unshare.insert(unshare.end(), flags.begin(), flags.end());
            break;
        }
    }
    if (unshare.size() == 1) {
        std::filesystem::remove_all(dir);
        GTEST_SKIP() << "no mount namespace can be made here";
    }
    const SandboxFailure failures[] = {
        {BWRAP_PATH, "bubblewrap"},
        {DBUS_PROXY_PATH, "xdg-dbus-proxy"},
    };
    for (const auto& [program, package] : failures) {
        SCOPED_TRACE(program);
        std::vector<std::string> launcher = unshare;
        launcher.insert(launcher.end(), {"--propagation", "private", "/bin/sh", "-c",
                                         "mount --bind \"$0\" \"$1\" && shift && exec \"$@\"", fake.string(), program});
        auto r = close_once_titled({}, 40s, 60s, {}, launcher);
        EXPECT_FALSE(r.timed_out) << "the window never closed";
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string line = sandbox_off_line({program + " failed with status 1", package}) + "\n";
        const auto at = r.err.find(line);
        EXPECT_NE(at, std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(line, at + 1), std::string::npos) << "said more than once:\n" << r.err;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qmx::gui
