// A Secret Service that holds its name and never answers, as a keyring
// stuck on a prompt or a hung daemon: a private session bus of its own
// (no activatable services on it), on which one connection owns
// org.freedesktop.secrets and drops every call it gets, so each caller waits
// out its own time-out. Prints the bus address once the name is owned, then
// a line "call <interface>.<member> <path>" for each call it drops, and runs
// until its standard input ends or it is told to stop; the bus ends with it.
#include <gio/gio.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

GDBusMessage* drop_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
        const char* interface = g_dbus_message_get_interface(message);
        const char* member = g_dbus_message_get_member(message);
        const char* path = g_dbus_message_get_path(message);
        std::printf("call %s.%s %s\n", interface ? interface : "", member ? member : "", path ? path : "");
        std::fflush(stdout);
        g_object_unref(message);
        return nullptr;
    }
    return message;
}

void write_bus_config(const std::filesystem::path& file, const std::filesystem::path& socket) {
    std::ofstream(file) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:path="
                        << socket.string()
                        << "</listen><auth>EXTERNAL</auth>"
                           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
}

// The bus daemon, ended with this process however it ends.
pid_t start_bus(const std::filesystem::path& config) {
    const std::string arg = "--config-file=" + config.string();
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        sigset_t none;
        sigemptyset(&none);
        pthread_sigmask(SIG_SETMASK, &none, nullptr);
        // Its only complaint here is the fd limit an unprivileged bus cannot raise.
        freopen("/dev/null", "w", stderr);
        execlp("dbus-daemon", "dbus-daemon", arg.c_str(), "--nofork", static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

GDBusConnection* connect_when_listening(const std::string& address, const std::filesystem::path& socket, pid_t bus) {
    for (int i = 0; i < 400; ++i) {
        if (waitpid(bus, nullptr, WNOHANG) == bus) return nullptr;
        if (std::filesystem::exists(socket)) {
            GDBusConnection* c = g_dbus_connection_new_for_address_sync(
                address.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
            if (c) return c;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return nullptr;
}

bool own_secrets_name(GDBusConnection* bus) {
    constexpr guint32 DO_NOT_QUEUE = 4, PRIMARY_OWNER = 1;
    GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.secrets", DO_NOT_QUEUE),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (!owned) return false;
    guint32 reply = 0;
    g_variant_get(owned, "(u)", &reply);
    g_variant_unref(owned);
    return reply == PRIMARY_OWNER;
}

}  // namespace

int main() {
    sigset_t stop;
    sigemptyset(&stop);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stop, s);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    std::string tmpl = (std::filesystem::temp_directory_path() / "qmx-silent-secrets-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return 1;
    const std::filesystem::path dir = tmpl, socket = dir / "bus", config = dir / "bus.conf";
    write_bus_config(config, socket);
    const std::string address = "unix:path=" + socket.string();
    const pid_t bus_pid = start_bus(config);
    int rc = 1;
    GDBusConnection* bus = bus_pid > 0 ? connect_when_listening(address, socket, bus_pid) : nullptr;
    if (bus) {
        g_dbus_connection_add_filter(bus, drop_calls, nullptr, nullptr);
        if (own_secrets_name(bus)) {
            std::printf("%s\n", address.c_str());
            std::fflush(stdout);
            // Ends on a signal or once the input ends, whichever comes first.
            std::thread([] {
                char c;
                while (read(STDIN_FILENO, &c, 1) > 0) {
                }
                kill(getpid(), SIGTERM);
            }).detach();
            int received = 0;
            sigwait(&stop, &received);
            rc = 0;
        } else {
            std::fprintf(stderr, "silent_secret_service: could not own org.freedesktop.secrets\n");
        }
    } else {
        std::fprintf(stderr, "silent_secret_service: the private bus did not start\n");
    }
    if (bus_pid > 0) {
        kill(bus_pid, SIGTERM);
        waitpid(bus_pid, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::_Exit(rc);
}
