// The real window beside a bare WebKitGTK window (bare_window), measured in
// the same run on one clock (the steady clock, CLOCK_MONOTONIC). Run it on a
// display of its own: scripts/bench-window.
//   window_bench hotkey  [--presses 50] [--precheck-delay-ms 0] [--rounds 1] [--server-threads 2]
//   window_bench startup [--runs 10] [--legacy-login]
//   window_bench memory  [--rate 1000] [--seconds 120] [--every 10]
//   window_bench book    [--orders 1000] [--rate 50] [--presses 20] [--changes 6] [--rounds 2]
// Each takes --quillmex PATH to measure another build of the window.
// QMX_BENCH_SAMPLES=1 also prints the hotkey's samples in press order.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/fake_dxtrade/atmosphere_frames.hpp"
#include "testing/fake_dxtrade/dxtrade_script.hpp"
#include "testing/fake_dxtrade/fake_server.hpp"
#include "x_display.hpp"

extern char** environ;

namespace {

using namespace qmx;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* ACCOUNT = "ACC1";
constexpr const char* ORDER_PATH = "/api/orders/single";
constexpr const char* LOGIN_PATH = "/api/auth/login";
constexpr const char* PRE_CHECK_PATH = "/api/prospectiveMetrics/orders/single";
constexpr int WIDTH = 1000, HEIGHT = 620;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// ---- processes -------------------------------------------------------------------------

struct Child {
    pid_t pid = -1;
    int out = -1;  // the child's standard output, when captured

    void stop() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        for (int i = 0; i < 200; ++i) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
        if (out >= 0) close(out);
        out = -1;
    }
};

Child spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra_env,
            const std::string& stderr_file = "/dev/null") {
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        if (!extra_env.count(kv.substr(0, kv.find('=')))) env_text.push_back(kv);
    }
    for (const auto& [k, v] : extra_env) env_text.push_back(k + "=" + v);
    std::vector<char*> args, env;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);

    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    Child c;
    int rc = posix_spawn(&c.pid, argv[0].c_str(), &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    c.out = pipe_fds[0];
    return c;
}

// The process and every descendant, from /proc.
std::vector<pid_t> process_tree(pid_t root) {
    std::map<pid_t, std::vector<pid_t>> kids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        auto close_paren = line.rfind(')');
        if (close_paren == std::string::npos) continue;
        std::istringstream rest(line.substr(close_paren + 2));
        char state;
        pid_t ppid;
        rest >> state >> ppid;
        kids[ppid].push_back(std::stoi(name));
    }
    std::vector<pid_t> out{root};
    for (std::size_t i = 0; i < out.size(); ++i)
        for (pid_t k : kids[out[i]]) out.push_back(k);
    return out;
}

std::string process_name(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// One process's proportional set size, in KiB, and how it splits.
struct ProcessPss {
    pid_t pid = 0;
    std::string name;
    long pss = 0, anon = 0, file = 0, shmem = 0;
    double cpu_s = 0;  // user and system time since the process started
};

double cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    auto close_paren = line.rfind(')');
    if (close_paren == std::string::npos) return 0;
    std::istringstream rest(line.substr(close_paren + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i)
        if (i >= 14) ticks += std::atol(field.c_str());  // utime, stime
    return double(ticks) / double(sysconf(_SC_CLK_TCK));
}

std::vector<ProcessPss> tree_pss(pid_t root) {
    std::vector<ProcessPss> out;
    for (pid_t p : process_tree(root)) {
        ProcessPss one{p, process_name(p)};
        one.cpu_s = cpu_seconds(p);
        std::ifstream rollup("/proc/" + std::to_string(p) + "/smaps_rollup");
        for (std::string line; std::getline(rollup, line);) {
            auto field = [&](const char* key, long& to) {
                if (line.starts_with(key)) to = std::atol(line.c_str() + std::strlen(key));
            };
            field("Pss:", one.pss);
            field("Pss_Anon:", one.anon);
            field("Pss_File:", one.file);
            field("Pss_Shmem:", one.shmem);
        }
        out.push_back(one);
    }
    return out;
}

long total_pss(const std::vector<ProcessPss>& tree, long ProcessPss::*part = &ProcessPss::pss) {
    long total = 0;
    for (const auto& p : tree) total += p.*part;
    return total;
}

void print_split(const char* window, const std::vector<ProcessPss>& tree) {
    for (const auto& p : tree)
        std::printf("    %-9s %-18s pid %-7d PSS %7.1f MiB (anon %7.1f, file %6.1f, shmem %6.1f)  CPU %7.1f s\n",
                    window, p.name.c_str(), int(p.pid), p.pss / 1024.0, p.anon / 1024.0, p.file / 1024.0,
                    p.shmem / 1024.0, p.cpu_s);
}

// ---- the two windows -----------------------------------------------------------------

struct Fake {
    fake::FakeDxTrade server;
    explicit Fake(std::chrono::milliseconds pre_check_delay, int server_threads = 1)
        : server(fake::FakeServerOptions{.threads = server_threads}) {
        fake::serve_login(server);
        server.add_stream_path("/client/connector");
        server.set_route("POST", ORDER_PATH, fake::Reply::json(R"({"orderId":"O-77"})"));
        auto pre_check = fake::Reply::json(R"({"metrics":{}})");
        pre_check.delay = pre_check_delay;
        server.set_route("POST", PRE_CHECK_PATH, pre_check);
        server.queue_stream_script({fake::StreamAction::send(fake::tracking_frame(fake::TRACKING_ID_1)),
                                    fake::StreamAction::send(fake::accounts_frame(
                                        fake::account_json(ACCOUNT, true), {fake::account_json(ACCOUNT, true)}))});
    }
};

// A settings folder: the fake broker, a market hotkey, and a login in the
// file (moved into the keyring at start) when asked. bare_window's start-up
// stub answers the page as quillmex does for these settings.
fs::path settings_folder(const std::string& base_url, bool login) {
    std::string tmpl = (fs::temp_directory_path() / "qmx-bench-XXXXXX").string();
    fs::path dir = mkdtemp(tmpl.data());
    fs::create_directories(dir / "quillmex");
    std::ofstream(dir / "quillmex" / "config.toml")
        << "[broker]\nbase_url = \"" << base_url << "\"\n"
        << (login ? "username = \"trader\"\npassword = \"pw\"\n" : "")
        << "\n[[hotkeys]]\nkey = \"Shift+M\"\naction = \"market_buy\"\nquantity = 1\n";
    return dir;
}

// The window under test: the build's own, or another build's (--quillmex PATH),
// to set two builds side by side.
std::string quillmex_bin = QMX_QUILLMEX_BIN;

const std::map<std::string, std::string> PAGE_ENV{{"LANG", "en_US.UTF-8"}, {"TZ", "UTC"}};

Child start_quillmex(const fs::path& appdata, const std::string& log = "/dev/null") {
    auto env = PAGE_ENV;
    env["APPDATA"] = appdata.string();
    return spawn({quillmex_bin}, env, log);
}

// Filler: a made-up page of quillmex's file sizes. Quillmex: its document and
// style sheet in their connected look (memory). QuillmexStart: its three files
// as they are, the start-up commands answered by a stub (start-up).
enum class BarePage { Filler, Quillmex, QuillmexStart };

Child start_bare(int key_port = 0, BarePage page = BarePage::Filler) {
    std::vector<std::string> argv{QMX_BARE_WINDOW_BIN};
    if (key_port) {
        argv.push_back("--key-port");
        argv.push_back(std::to_string(key_port));
    }
    if (page == BarePage::Quillmex) argv.push_back("--quillmex-page");
    if (page == BarePage::QuillmexStart) argv.push_back("--quillmex-start");
    return spawn(argv, page == BarePage::Filler ? std::map<std::string, std::string>{} : PAGE_ENV);
}

Window wait_window(bench::XDisplay& x, pid_t pid) {
    for (int i = 0; i < 2000; ++i) {
        if (Window w = x.window_of(pid)) return w;
        std::this_thread::sleep_for(5ms);
    }
    throw std::runtime_error("no window for pid " + std::to_string(pid));
}

// Loopback listener for the bare window's key bytes.
struct KeyListener {
    int listen_fd = -1, conn = -1;
    int port = 0;
    KeyListener() {
        listen_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(listen_fd, 1);
        socklen_t len = sizeof addr;
        getsockname(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
    void accept_one() { conn = accept(listen_fd, nullptr, nullptr); }
    // The arrival time of the next byte. A bare window whose web process died
    // sends none: the run ends rather than waits for ever.
    Clock::time_point next_byte() {
        pollfd readable{conn, POLLIN, 0};
        if (poll(&readable, 1, 10'000) != 1) throw std::runtime_error("no key byte from the bare window within 10 s");
        char b;
        if (read(conn, &b, 1) != 1) throw std::runtime_error("the bare window's socket closed");
        return Clock::now();
    }
    ~KeyListener() {
        if (conn >= 0) close(conn);
        close(listen_fd);
    }
};

struct Stats {
    double p50, p95, p99, max;
};

Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v[std::min(v.size() - 1, std::size_t(q * double(v.size() - 1) + 0.5))]; };
    return {at(0.5), at(0.95), at(0.99), v.back()};
}

// Splash closed and connected. A loaded machine may take seconds to show the
// page, so the connect key is pressed again until the login arrives (the
// first key a splash sees only closes it; a second connect is refused while
// one runs).
void connect_quillmex(bench::XDisplay& x, Window w, Fake& fake) {
    x.focus(w);
    for (auto until = Clock::now() + 120s;;) {
        if (Clock::now() > until) throw std::runtime_error("quillmex did not log in");
        x.tap("c");
        if (fake.server.wait_requests("POST", LOGIN_PATH, 1, 1s)) break;
    }
    if (!fake.server.wait_streams(1, 60s)) throw std::runtime_error("quillmex did not open its stream");
    std::this_thread::sleep_for(2s);  // the session opens and the page shows it
}

// The symbol in the order bar, the focus off it, and one order through before
// any is timed (tried again while the page is still settling). Answers the
// orders the server has seen.
std::size_t ready_order_bar(bench::XDisplay& x, Fake& fake) {
    for (int attempt = 0;; ++attempt) {
        if (attempt == 10) throw std::runtime_error("no order reached the server");
        x.tap("b");
        std::this_thread::sleep_for(300ms);
        for (int i = 0; i < 8; ++i) x.tap("BackSpace");
        x.type("aapl");
        x.tap("Tab");
        std::this_thread::sleep_for(300ms);
        x.tap("M", true);
        if (fake.server.wait_requests("POST", ORDER_PATH, 1, 5s)) break;
    }
    std::this_thread::sleep_for(500ms);
    return fake.server.requests_to("POST", ORDER_PATH).size();
}

// One market-buy hotkey, from keydown (XTest) to the pre-check and to the
// order at the server, in ms. The server thread that reads each request stamps
// it, as the bench reads the bare window's byte: one wake-up each, no
// hand-over to this thread counted.
struct HotkeyTimes {
    double pre_check, order;
};

HotkeyTimes hotkey_to_order(bench::XDisplay& x, Fake& fake, std::size_t& orders) {
    Clock::time_point sent, checked, arrived;
    std::size_t checks = fake.server.requests_to("POST", PRE_CHECK_PATH).size();
    x.tap(
        "M", true, [&] { sent = Clock::now(); },
        [&] {
            if (!fake.server.wait_requests("POST", ORDER_PATH, orders + 1, 10s))
                throw std::runtime_error("the order did not reach the server");
            if (!fake.server.wait_requests("POST", PRE_CHECK_PATH, checks + 1, 10s))
                throw std::runtime_error("the pre-check did not reach the server");
            arrived = fake.server.requests_to("POST", ORDER_PATH).at(orders).arrived;
            checked = fake.server.requests_to("POST", PRE_CHECK_PATH).at(checks).arrived;
            ++orders;
        });
    return {ms(checked - sent), ms(arrived - sent)};
}

// ---- hotkey ------------------------------------------------------------------------------

// One round in fresh processes; answers its p50 ratio.
double hotkey_round(int presses, std::chrono::milliseconds pre_check_delay, int server_threads) {
    Fake fake(pre_check_delay, server_threads);
    fs::path appdata = settings_folder(fake.server.base_url(), true);
    bench::XDisplay x;
    KeyListener keys;
    Child bare = start_bare(keys.port);
    keys.accept_one();
    Child ours = start_quillmex(appdata, (appdata / "quillmex.log").string());
    Window bare_w = wait_window(x, bare.pid), our_w = wait_window(x, ours.pid);
    connect_quillmex(x, our_w, fake);
    std::size_t orders = ready_order_bar(x, fake);
    std::size_t connections = fake.server.connections_accepted();
    std::vector<double> ours_ms, bare_ms, pre_check_ms, pre_check_to_order_ms;
    constexpr int BLOCK = 10;
    for (int done = 0; done < presses;) {
        int n = std::min(BLOCK, presses - done);
        for (bool mine : {false, true}) {
            x.focus(mine ? our_w : bare_w);
            std::this_thread::sleep_for(200ms);
            for (int i = 0; i < n; ++i) {
                Clock::time_point sent, arrived;
                if (mine) {
                    HotkeyTimes t = hotkey_to_order(x, fake, orders);
                    ours_ms.push_back(t.order);
                    pre_check_ms.push_back(t.pre_check);
                    pre_check_to_order_ms.push_back(t.order - t.pre_check);
                } else {
                    x.tap(
                        "M", true, [&] { sent = Clock::now(); }, [&] { arrived = keys.next_byte(); });
                    bare_ms.push_back(ms(arrived - sent));
                }
                std::this_thread::sleep_for(mine ? 250ms : 150ms);  // the answer and the page settle
            }
        }
        done += n;
    }
    connections = fake.server.connections_accepted() - connections;
    ours.stop();
    bare.stop();
    Stats o = stats(ours_ms), b = stats(bare_ms);
    std::printf(
        "hotkey: keydown (XTest) -> order request at the server (%d threads); pre-check answered after %lld ms; %d "
        "presses each\n",
        server_threads, static_cast<long long>(pre_check_delay.count()), presses);
    std::printf("  %-10s p50 %7.2f ms  p95 %7.2f ms  p99 %7.2f ms  max %7.2f ms\n", "quillmex", o.p50, o.p95, o.p99,
                o.max);
    std::printf(
        "  %-10s p50 %7.2f ms  p95 %7.2f ms  p99 %7.2f ms  max %7.2f ms   (keydown -> byte on a loopback "
        "socket)\n",
        "bare", b.p50, b.p95, b.p99, b.max);
    std::printf("  ratio      p50 %.2fx (goal <= 1.5x)  p95 %.2fx  p99 %.2fx (goal <= 2x)\n", o.p50 / b.p50,
                o.p95 / b.p95, o.p99 / b.p99);
    // Where quillmex's time goes: up to the pre-check, which goes out first,
    // and from it to the order, written behind it on a connection of its own.
    Stats c = stats(pre_check_ms), co = stats(pre_check_to_order_ms);
    std::printf(
        "  split      keydown -> pre-check p50 %.2f ms  p95 %.2f ms;  pre-check -> order p50 %.2f ms  p95 %.2f ms\n",
        c.p50, c.p95, co.p50, co.p95);
    // Each timed request on a connection left open by an earlier one: none new.
    std::printf("  connections the server accepted while timed: %zu\n", connections);
    if (std::getenv("QMX_BENCH_SAMPLES")) {
        for (auto [name, v] :
             {std::pair{"quillmex", &ours_ms}, std::pair{"bare", &bare_ms}, std::pair{"pre-check", &pre_check_ms}}) {
            std::printf("  %s:", name);
            for (double m : *v) std::printf(" %.2f", m);
            std::printf("\n");
        }
    }
    fs::remove_all(appdata);
    return o.p50 / b.p50;
}

// Where the processes land on the cores moves a round's ratio by a tenth or
// more: over several rounds the median ratio is the figure to compare.
// The pre-check and the order arrive together on two connections: with one
// thread the server would answer the pre-check before it read the order,
// and the order's time would hold the server's own work.
int hotkey(int presses, std::chrono::milliseconds pre_check_delay, int rounds, int server_threads) {
    std::vector<double> ratios;
    for (int r = 0; r < std::max(rounds, 1); ++r) {
        if (r > 0) std::this_thread::sleep_for(1s);  // the last round's web processes go too
        ratios.push_back(hotkey_round(presses, pre_check_delay, server_threads));
    }
    if (ratios.size() < 2) return 0;
    std::printf("rounds     p50 ratio each:");
    for (double x : ratios) std::printf(" %.2fx", x);
    std::printf(";  median %.2fx (goal <= 1.5x)\n", stats(ratios).p50);
    return 0;
}

// ---- start-up ----------------------------------------------------------------------------

// Both windows show quillmex's own page, so both end on the same picture (the
// splash over the empty tables, its entrance animation done).
// Two moments after the start of the process: the first frame that shows a
// drawn page (many colours, where a blank window has one or two), and the
// first frame of the settled picture: the screen is sampled until it has not
// shown anything new for SETTLED; the frames of that last stretch (a caret
// may blink) are the picture.
struct StartupTimes {
    double drawn_ms, settled_ms;
};

StartupTimes time_to_picture(bench::XDisplay& x, Clock::time_point start) {
    constexpr std::chrono::milliseconds SETTLED = 1500ms, LIMIT = 20s;
    constexpr int DRAWN_COLOURS = 16;
    std::vector<std::pair<Clock::time_point, std::uint64_t>> frames;
    Clock::time_point last_new = start;
    std::optional<Clock::time_point> drawn;
    std::set<std::uint64_t> seen;
    while (Clock::now() - start < LIMIT) {
        auto f = x.grab(WIDTH, HEIGHT);
        auto t = Clock::now();
        frames.emplace_back(t, f.fingerprint);
        if (!drawn && f.colours >= DRAWN_COLOURS) drawn = t;
        if (seen.insert(f.fingerprint).second) last_new = t;
        if (drawn && t - last_new > SETTLED) break;  // a slow start shows nothing for seconds
        std::this_thread::sleep_for(2ms);
    }
    std::set<std::uint64_t> picture;
    for (auto it = frames.rbegin(); it != frames.rend() && frames.back().first - it->first < SETTLED; ++it)
        picture.insert(it->second);
    Clock::time_point ready = frames.back().first;
    for (auto it = frames.rbegin(); it != frames.rend() && picture.count(it->second); ++it) ready = it->first;
    return {ms(drawn.value_or(ready) - start), ms(ready - start)};
}

int startup(int runs, bool legacy_login) {
    Fake fake(0ms);
    bench::XDisplay x;
    std::vector<StartupTimes> ours, bare;
    for (int i = 0; i < runs; ++i) {
        for (int k = 0; k < 2; ++k) {
            bool mine = (i + k) % 2 == 0;  // each goes first every other run
            fs::path appdata = settings_folder(fake.server.base_url(), legacy_login);
            Clock::time_point start = Clock::now();
            Child c = mine ? start_quillmex(appdata) : start_bare(0, BarePage::QuillmexStart);
            StartupTimes t = time_to_picture(x, start);
            c.stop();
            std::this_thread::sleep_for(500ms);  // its web process goes too
            (mine ? ours : bare).push_back(t);
            fs::remove_all(appdata);
        }
    }
    auto column = [](const std::vector<StartupTimes>& v, double StartupTimes::*m) {
        std::vector<double> out;
        for (const auto& t : v) out.push_back(t.*m);
        return stats(out);
    };
    std::printf(
        "start-up: process start -> page drawn, and -> first frame of the settled picture; beside the bare "
        "window showing the same page files; %d interleaved runs each%s\n",
        runs, legacy_login ? "; a login in the settings file (moved into the keyring)" : "");
    for (auto [name, m] :
         {std::pair{"drawn", &StartupTimes::drawn_ms}, std::pair{"settled", &StartupTimes::settled_ms}}) {
        Stats o = column(ours, m), b = column(bare, m);
        std::printf(
            "  %-8s quillmex median %7.1f ms (max %7.1f)   bare median %7.1f ms (max %7.1f)   ratio %.2fx "
            "(goal <= 1.1x)\n",
            name, o.p50, o.max, b.p50, b.max, o.p50 / b.p50);
    }
    // Run i of each started side by side in time, so their ratio sees the same load.
    auto paired = [&](double StartupTimes::*m) {
        std::vector<double> r;
        for (std::size_t i = 0; i < ours.size(); ++i) r.push_back(ours[i].*m / bare[i].*m);
        return stats(r).p50;
    };
    std::printf("  paired   median of the per-run ratios: drawn %.2fx, settled %.2fx\n",
                paired(&StartupTimes::drawn_ms), paired(&StartupTimes::settled_ms));
    std::printf("  runs, drawn/settled (quillmex | bare):");
    for (std::size_t i = 0; i < ours.size(); ++i)
        std::printf(" %.0f/%.0f|%.0f/%.0f", ours[i].drawn_ms, ours[i].settled_ms, bare[i].drawn_ms, bare[i].settled_ms);
    std::printf("\n");
    return 0;
}

// ---- memory ------------------------------------------------------------------------------

std::string quote_frame(int n) {
    constexpr int SYMBOLS = 20;
    double bid = 100 + (n % 997) * 0.01;
    nlohmann::json body = nlohmann::json::array({{{"symbol", "SYM" + std::to_string(n % SYMBOLS)},
                                                  {"bid", bid},
                                                  {"ask", bid + 0.02},
                                                  {"markPrice", bid + 0.01},
                                                  {"date", 1765895467123LL + n}}});
    return fake::envelope_frame("QUOTE", nullptr, body);
}

int memory(int rate, int seconds, int every) {
    Fake fake(0ms);
    fs::path appdata = settings_folder(fake.server.base_url(), true);
    fs::path log = appdata / "quillmex.log";
    bench::XDisplay x;
    // The same document, style sheet and locale as quillmex's page.
    Child bare = start_bare(0, BarePage::Quillmex);
    Child ours = start_quillmex(appdata, log.string());
    wait_window(x, bare.pid);
    Window our_w = wait_window(x, ours.pid);
    connect_quillmex(x, our_w, fake);

    // Both trees read back to back, the first read taking turns, so neither
    // window is always sampled later than the other.
    bool ours_first = true;
    auto sample = [&] {
        std::vector<ProcessPss> o, b;
        if (ours_first)
            o = tree_pss(ours.pid), b = tree_pss(bare.pid);
        else
            b = tree_pss(bare.pid), o = tree_pss(ours.pid);
        ours_first = !ours_first;
        return std::pair{o, b};
    };

    std::printf(
        "memory: PSS of the whole window (UI, web and network processes) at %d quotes/s, sampled every %d s "
        "for %d s\n",
        rate, every, seconds);
    {
        std::this_thread::sleep_for(std::chrono::seconds(every));  // both settle alike
        auto [o, b] = sample();
        std::printf("  idle, connected, before the stream: quillmex %.1f MiB, bare %.1f MiB, ratio %.2fx\n",
                    total_pss(o) / 1024.0, total_pss(b) / 1024.0, double(total_pss(o)) / double(total_pss(b)));
        print_split("quillmex", o);
        print_split("bare", b);
    }

    std::atomic<bool> stop{false};
    std::atomic<long> pushed{0};
    std::thread pusher([&] {
        auto period = std::chrono::nanoseconds(1'000'000'000 / rate);
        auto next = Clock::now();
        for (int n = 0; !stop; ++n) {
            fake.server.push(0, quote_frame(n));
            ++pushed;
            next += period;
            std::this_thread::sleep_until(next);
        }
    });

    // Anonymous memory is each window's own; file pages are shared with
    // whatever else maps the same libraries, so their share moves with the machine.
    std::printf("  %6s %12s %12s %7s %19s %s\n", "t s", "quillmex MiB", "bare MiB", "ratio", "anon MiB (q / bare)",
                "web processes");
    std::vector<double> ratios, anon_ratios;
    std::set<pid_t> web_pids;
    std::pair<std::vector<ProcessPss>, std::vector<ProcessPss>> latest;
    Clock::time_point start = Clock::now();
    for (int t = every; t <= seconds; t += every) {
        std::this_thread::sleep_until(start + std::chrono::seconds(t));
        latest = sample();
        long o = total_pss(latest.first), b = total_pss(latest.second);
        std::string webs;
        for (const auto& p : latest.first)
            if (p.name.starts_with("WebKitWebProces")) {
                web_pids.insert(p.pid);
                webs += std::to_string(p.pid) + " ";
            }
        long o_anon = total_pss(latest.first, &ProcessPss::anon), b_anon = total_pss(latest.second, &ProcessPss::anon);
        ratios.push_back(double(o) / double(b));
        anon_ratios.push_back(double(o_anon) / double(b_anon));
        std::printf("  %6d %12.1f %12.1f %6.2fx %9.1f / %7.1f %s\n", t, o / 1024.0, b / 1024.0, ratios.back(),
                    o_anon / 1024.0, b_anon / 1024.0, webs.c_str());
        std::fflush(stdout);
    }
    std::printf("  at the last sample:\n");
    print_split("quillmex", latest.first);
    print_split("bare", latest.second);
    stop = true;
    pusher.join();
    ours.stop();
    bare.stop();

    std::ifstream lines(log);
    int crashes = 0;
    for (std::string line; std::getline(lines, line);)
        crashes += line.find("page's process ended") != std::string::npos;
    // The median, and the means of the first and the last third of the run.
    auto summary = [](const std::vector<double>& v) {
        auto third = std::max<std::size_t>(1, v.size() / 3);
        double first = 0, last = 0;
        for (std::size_t i = 0; i < third; ++i) first += v[i] / double(third);
        for (std::size_t i = v.size() - third; i < v.size(); ++i) last += v[i] / double(third);
        std::vector<double> sorted = v;
        std::sort(sorted.begin(), sorted.end());
        return std::array{sorted[sorted.size() / 2], first, last};
    };
    auto [median, first, last] = summary(ratios);
    auto [anon_median, anon_first, anon_last] = summary(anon_ratios);
    std::printf(
        "  quotes pushed %ld; median ratio %.2fx (goal <= 1.3x); first third %.2fx, last third %.2fx; "
        "web-process ends %d, distinct web processes %zu\n",
        pushed.load(), median, first, last, crashes, web_pids.size());
    std::printf("  anonymous memory alone: median ratio %.2fx; first third %.2fx, last third %.2fx\n", anon_median,
                anon_first, anon_last);
    fs::remove_all(appdata);
    return 0;
}

// ---- a day's book ------------------------------------------------------------------------

// The session's orders as the broker reports them, the whole list in every
// message: a third still working, the rest filled, opening and closing fills
// of 50 symbols. The orders in `cancelled` (indices, newest last) read CANCELED.
nlohmann::json book_orders(int count, const std::set<int>& cancelled) {
    auto orders = nlohmann::json::array();
    for (int i = 0; i < count; ++i) {
        std::string symbol = "S" + std::to_string(i % 50), side = i % 2 ? "SELL" : "BUY";
        bool working = i % 3 == 0;
        std::string status = cancelled.count(i) ? "CANCELED" : working ? "WORKING" : "FILLED";
        char time[32];
        std::snprintf(time, sizeof time, "2024-01-02T%02d:%02d:%02dZ", 9 + i / 3600, i / 60 % 60, i % 60);
        double price = 100 + (i % 7) * 0.25;
        orders.push_back({{"account", ACCOUNT},
                          {"orderId", "B-" + std::to_string(i)},
                          {"orderChainId", "BC-" + std::to_string(i)},
                          {"type", "LIMIT"},
                          {"instrument", symbol},
                          {"status", status},
                          {"side", side},
                          {"tif", "DAY"},
                          {"quantity", 10 + i % 90},
                          {"filledQuantity", working ? 0 : 10 + i % 90},
                          {"limitPrice", price},
                          {"averagePrice", price + 0.01},
                          {"transactionTime", time},
                          {"legs", nlohmann::json::array({{{"instrument", symbol},
                                                           {"positionEffect", i % 2 ? "CLOSING" : "OPENING"}}})}});
    }
    return orders;
}

// The symbol in the order bar: each quote moves its bid, so every picture the
// page takes changes the screen.
std::string bar_quote_frame(int n) {
    double bid = 187 + (n % 500) * 0.01;
    nlohmann::json body = nlohmann::json::array({{{"symbol", "AAPL"},
                                                  {"bid", bid},
                                                  {"ask", bid + 0.02},
                                                  {"markPrice", bid + 0.01},
                                                  {"date", 1765895467123LL + n}}});
    return fake::envelope_frame("QUOTE", nullptr, body);
}

// The longest stretch, within `span` of now, in which the screen showed nothing
// new (with the quote line changing on every picture, the page's longest frame),
// and how many new pictures a second it showed.
struct StillScreen {
    double longest_ms, pictures_per_s;
};

StillScreen longest_still_screen(bench::XDisplay& x, std::chrono::milliseconds span) {
    auto start = Clock::now(), last_new = start;
    std::uint64_t shown = x.grab(WIDTH, HEIGHT).fingerprint;
    double longest = 0;
    int pictures = 0;
    while (Clock::now() - start < span) {
        auto f = x.grab(WIDTH, HEIGHT);
        auto t = Clock::now();
        if (f.fingerprint != shown) {
            longest = std::max(longest, ms(t - last_new));
            shown = f.fingerprint;
            last_new = t;
            ++pictures;
        }
    }
    auto end = Clock::now();
    return {std::max(longest, ms(end - last_new)), pictures / std::chrono::duration<double>(end - start).count()};
}

struct BookFigures {
    std::vector<double> hotkey_ms, still_ms, quiet_still_ms, pictures_per_s;
};

// One window through one book: the whole list pushed, quotes streaming at `rate`,
// hotkeys timed, then orders changed one at a time (each a whole list again).
void run_book(int count, int rate, int presses, int changes, BookFigures& out) {
    Fake fake(0ms);
    fs::path appdata = settings_folder(fake.server.base_url(), true);
    bench::XDisplay x;
    Child ours = start_quillmex(appdata, (appdata / "quillmex.log").string());
    Window w = wait_window(x, ours.pid);
    connect_quillmex(x, w, fake);
    std::size_t orders = ready_order_bar(x, fake);

    std::set<int> cancelled;
    fake.server.push(0, fake::envelope_frame("ORDERS", ACCOUNT, book_orders(count, cancelled)));
    std::atomic<bool> stop{false};
    std::thread pusher([&] {
        auto period = std::chrono::nanoseconds(1'000'000'000 / rate);
        auto next = Clock::now();
        for (int n = 0; !stop; ++n) {
            fake.server.push(0, bar_quote_frame(n));
            next += period;
            std::this_thread::sleep_until(next);
        }
    });
    try {
        std::this_thread::sleep_for(5s);  // the book drawn once, the stream steady
        // The same measure with no order changing: what the stream alone shows.
        for (int i = 0; i < 2; ++i) {
            auto quiet = longest_still_screen(x, 2500ms);
            out.quiet_still_ms.push_back(quiet.longest_ms);
            out.pictures_per_s.push_back(quiet.pictures_per_s);
        }
        for (int i = 0; i < presses; ++i) {
            out.hotkey_ms.push_back(hotkey_to_order(x, fake, orders).order);
            // The answer settles; a changing pause keeps presses off the stream's beat.
            std::this_thread::sleep_for(250ms + std::chrono::milliseconds(i * 37 % 100));
        }
        // Working orders cancelled one at a time, taking turns between the newest (in
        // view) and the middle of the book.
        std::vector<int> working;
        for (int i = (count - 1) / 3 * 3; i >= 0; i -= 3) working.push_back(i);
        for (std::size_t c = 0, front = 0, middle = working.size() / 2; c < std::size_t(changes); ++c) {
            std::size_t& from = c % 2 ? middle : front;
            while (from < working.size() && cancelled.count(working[from])) ++from;
            if (from == working.size()) break;
            cancelled.insert(working[from]);
            fake.server.push(0, fake::envelope_frame("ORDERS", ACCOUNT, book_orders(count, cancelled)));
            out.still_ms.push_back(longest_still_screen(x, 2500ms).longest_ms);
        }
    } catch (...) {
        stop = true;
        pusher.join();
        throw;
    }
    stop = true;
    pusher.join();
    ours.stop();
    fs::remove_all(appdata);
}

int book(int count, int rate, int presses, int changes, int rounds) {
    constexpr int SMALL = 10;
    BookFigures small, large;
    for (int r = 0; r < rounds; ++r) {
        // Each goes first every other round, so both see the same load.
        for (int k = 0; k < 2; ++k) {
            bool big = (r + k) % 2 == 1;
            run_book(big ? count : SMALL, rate, presses, changes, big ? large : small);
        }
    }
    std::printf(
        "book: %d quotes/s to the order bar's symbol, every order message the whole list; "
        "%d rounds of %d presses and %d order changes each\n",
        rate, rounds, presses, changes);
    for (auto [n, f] : {std::pair{SMALL, &small}, std::pair{count, &large}}) {
        Stats h = stats(f->hotkey_ms), s = stats(f->still_ms);
        std::printf("  %5d orders  hotkey keydown -> order p50 %7.2f ms  p95 %7.2f ms  max %7.2f ms\n", n, h.p50, h.p95,
                    h.max);
        Stats q = stats(f->quiet_still_ms), p = stats(f->pictures_per_s);
        std::printf("               after one order change, longest still screen p50 %7.1f ms  max %7.1f ms\n", s.p50,
                    s.max);
        std::printf(
            "               no order changing: longest still screen p50 %7.1f ms  max %7.1f ms; "
            "%.0f new pictures/s on the screen\n",
            q.p50, q.max, p.p50);
    }
    Stats hs = stats(small.hotkey_ms), hl = stats(large.hotkey_ms);
    std::printf("  hotkey p95 ratio %.2fx (goal <= 2x); longest frame after an order change %.1f ms (goal < 100 ms)\n",
                hl.p95 / hs.p95, stats(large.still_ms).max);
    return 0;
}

int arg_int(int argc, char** argv, const char* name, int fallback) {
    for (int i = 2; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
    return fallback;
}

bool arg_flag(int argc, char** argv, const char* name) {
    for (int i = 2; i < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    std::string mode = argc > 1 ? argv[1] : "";
    for (int i = 2; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--quillmex") == 0) quillmex_bin = argv[i + 1];
    try {
        if (mode == "hotkey")
            return hotkey(arg_int(argc, argv, "--presses", 50),
                          std::chrono::milliseconds(arg_int(argc, argv, "--precheck-delay-ms", 0)),
                          arg_int(argc, argv, "--rounds", 1), arg_int(argc, argv, "--server-threads", 2));
        if (mode == "startup")
            return startup(arg_int(argc, argv, "--runs", 10), arg_flag(argc, argv, "--legacy-login"));
        if (mode == "book")
            return book(arg_int(argc, argv, "--orders", 1000), arg_int(argc, argv, "--rate", 50),
                        arg_int(argc, argv, "--presses", 20), arg_int(argc, argv, "--changes", 6),
                        arg_int(argc, argv, "--rounds", 2));
        if (mode == "memory")
            return memory(arg_int(argc, argv, "--rate", 1000), arg_int(argc, argv, "--seconds", 120),
                          arg_int(argc, argv, "--every", 10));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "window_bench: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: window_bench hotkey|startup|memory|book [options]\n");
    return 2;
}
