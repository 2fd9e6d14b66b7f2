// A trading day's orders end to end: quillmex-cmd, with settings naming IBKR,
// places orders at a steady rate against the fake TWS (in this process), then
// TWS fills them all at once. Measured on the program: place -> first journal
// row in orders.db (p50/p95 of the first and the last tenth), its CPU per
// order over the first and the last 200 orders, the events it wrote per order
// (lines and MiB) over the same orders, and its peak RSS.
//
// Takes minutes at full size. QMX_ORDER_DAY_ORDERS (default 5000) and
// QMX_ORDER_DAY_RATE (orders a second, default 20) shorten it; QMX_CMD names
// another quillmex-cmd (default: the one built beside this benchmark).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/program_test_support.hpp"
#include "testing/fake_tws/fake_tws.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Takes the fallback for an unset, unparsable, zero, negative or overflowing value, so callers can
// divide by the result and size vectors with it. Parsing stops at the first character that is not
// a digit: "20x" reads as 20.
int env_number(const char* name, int fallback) {
    const char* v = std::getenv(name);
    int n = 0;
    if (!v || std::from_chars(v, v + std::char_traits<char>::length(v), n).ec != std::errc() || n <= 0) return fallback;
    return n;
}

// The program's CPU seconds (user + system) and its memory, from /proc.
double cpu_seconds(pid_t pid) {
    // The process name stands in parentheses and may itself hold spaces or ')', so the fields are
    // counted from the last ')' and not from the start of the text.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    // Fields after the name: state is field 3; utime and stime are 14 and 15.
    std::vector<std::string> f;
    std::string cur;
    // Skips the ") " after the name, so f[0] is field 3, and fields 14 and 15 land in f[11] and
    // f[12]. A field is stored when the space after it is met.
    for (char ch : text.substr(close + 2)) {
        if (ch == ' ') {
            f.push_back(cur);
            cur.clear();
        } else {
            cur += ch;
        }
    }
    if (f.size() < 13) return 0;
    // The kernel counts both times in clock ticks. At 100 ticks a second, 150 user and 50 system
    // ticks make 2.0 seconds.
    return (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Reads one line of /proc/<pid>/status, whose memory values are in kB: "VmRSS: 2048 kB" gives 2.0.
// The result is 0 when the key is missing or the process has no status file any more.
double status_mib(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(key + ":")) return std::stod(line.substr(key.size() + 1)) / 1024.0;
    return 0;
}

// quillmex-cmd as a child: requests written as JSON lines, answers read by a
// thread that skips the (large) event lines without parsing them.
class Program {
public:
    // Starts the child with a small environment of its own: its home and APPDATA point at the
    // benchmark's temporary directory, and only PATH is carried over from this process.
    Program(const fs::path& exe, const fs::path& appdata, rlim_t address_space) {
        std::vector<std::string> env{"APPDATA=" + appdata.string(), "HOME=" + appdata.string(), "LANG=C.UTF-8",
                                     "TZ=UTC"};
        for (char** e = environ; *e; ++e)
            if (std::string_view(*e).starts_with("PATH=")) env.emplace_back(*e);
        // A runaway program ends on its own cap instead of taking the machine.
        rlimit saved{};
        // A child inherits the limits in force when it is spawned. The soft limit is therefore
        // lowered in this process just for the spawn and put back afterwards; it may not exceed
        // the hard limit, hence the min.
        getrlimit(RLIMIT_AS, &saved);
        rlimit capped = saved;
        capped.rlim_cur = std::min(address_space, saved.rlim_max);
        setrlimit(RLIMIT_AS, &capped);
        pid_ = qmx::gui::testing::spawn_piped(exe, std::move(env), appdata / "stderr.txt", to_child_, from_child_);
        setrlimit(RLIMIT_AS, &saved);
        // Started in the body, once the pipe is open and the members declared after reader_, such
        // as the mutex and the map, have been constructed.
        reader_ = std::thread([this] { read_lines(); });
    }
    // The order matters: the reader returns from its blocking read only once the child's end of
    // the pipe is closed, so the child is killed and reaped before the join, and the descriptor is
    // closed after the reader has stopped using it. After a successful wait_exit pid_ is -1 and
    // nothing is killed.
    ~Program() {
        end_input();
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        reader_.join();
        ::close(from_child_);
    }
    pid_t pid() const { return pid_; }
    // Writes one request as one JSON line. A pipe may take only part of it, so the loop goes on
    // from the first unwritten byte. False means a write failed, and part of the line may already
    // have gone out.
    bool send(int id, const std::string& cmd, const nlohmann::json& args) {
        std::string line = nlohmann::json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump() + "\n";
        std::string_view rest = line;
        while (!rest.empty()) {
            ssize_t n = ::write(to_child_, rest.data(), rest.size());
            if (n <= 0) return false;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // The answer to request `id`, waited for at most `limit`.
    std::optional<nlohmann::json> answer(int id, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        // The end of the child's output wakes the wait too, so a program that has died does not
        // cost the full limit. An answer that arrived before the end is still found below.
        if (!changed_.wait_for(lock, limit, [&] { return answers_.contains(id) || ended_; })) return std::nullopt;
        auto at = answers_.find(id);
        if (at == answers_.end()) return std::nullopt;
        // The answer stays in the map, so answers may be collected long after they came, in any
        // order and more than once.
        return at->second;
    }
    // Closing the pipe gives the child end of file on its input. The -1 makes a second call, such
    // as the destructor's after an explicit one, do nothing.
    void end_input() {
        if (to_child_ >= 0) ::close(to_child_);
        to_child_ = -1;
    }
    bool wait_exit(std::chrono::milliseconds limit) {
        auto until = Clock::now() + limit;
        while (Clock::now() < until) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                // The child is reaped here, so its pid may be given to another process. Forgetting
                // it keeps the destructor from killing a stranger and makes alive() false.
                pid_ = -1;
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // Signal 0 delivers nothing; it only asks whether the pid exists.
    bool alive() const { return pid_ > 0 && ::kill(pid_, 0) == 0; }
    // Event lines (pictures, mostly) and their bytes read so far.
    std::pair<std::uint64_t, std::uint64_t> events_read() const { return {event_lines_, event_bytes_}; }

private:
    // Runs on the reader thread until the pipe ends. It cuts the output into lines across chunk
    // borders: `line` and skipping_ carry the state of an unfinished line into the next read.
    // Draining without a pause also keeps the child from blocking on a full pipe while the
    // benchmark sleeps between orders.
    void read_lines() {
        std::string line;
        std::vector<char> chunk(1 << 20);
        for (;;) {
            ssize_t n = ::read(from_child_, chunk.data(), chunk.size());
            if (n <= 0) break;
            std::string_view got(chunk.data(), static_cast<std::size_t>(n));
            while (!got.empty()) {
                auto nl = got.find('\n');
                // Without a newline in the chunk, nl is npos and the piece is all that is left.
                std::string_view piece = got.substr(0, nl);
                // Only answer lines are kept; events are skipped as they pass,
                // told apart by their first characters.
                if (!skipping_) {
                    constexpr std::string_view answer_start = "{\"id\"";
                    // Takes just enough characters to complete the five of answer_start. If a
                    // chunk ended after three of them, `line` holds 3 and head is at most 2; once
                    // `line` has five or more, head is 0 and the piece is appended whole below.
                    std::size_t head = std::min(piece.size(),
                                                answer_start.size() - std::min(line.size(), answer_start.size()));
                    line.append(piece.substr(0, head));
                    piece.remove_prefix(head);
                    // Decided once five characters are there. Those already moved into `line` are
                    // counted here and the rest of the piece below, so an event's bytes are
                    // complete except for its newline. A shorter line stays undecided and is kept.
                    if (line.size() >= answer_start.size() && !line.starts_with(answer_start)) {
                        skipping_ = true;
                        event_bytes_ += line.size();
                        line.clear();
                    } else {
                        line.append(piece);
                    }
                }
                if (skipping_) event_bytes_ += piece.size();
                // The line goes on in the next chunk, so `line` and skipping_ must stay as they
                // are.
                if (nl == std::string_view::npos) break;
                // Counted at the newline, while bytes are counted as they pass: in the middle of
                // an event the byte count runs ahead of the line count.
                if (skipping_) ++event_lines_;
                if (!skipping_ && !line.empty()) take(line);
                line.clear();
                skipping_ = false;
                got.remove_prefix(nl + 1);
            }
        }
        // Set under the mutex, so a waiter in answer() cannot miss the change between testing its
        // condition and going to sleep.
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }
    void take(const std::string& line) {
        // With exceptions off, bad JSON gives a discarded value, which is not an object and is
        // dropped on the next line. Parsing happens before the lock, so a waiting caller is not
        // held up by it.
        auto v = nlohmann::json::parse(line, nullptr, false);
        if (!v.is_object() || !v.contains("id")) return;
        std::lock_guard lock(mutex_);
        answers_[v["id"].get<int>()] = v;
        changed_.notify_all();
    }

    pid_t pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
    bool skipping_ = false;  // reader thread only
    // Atomics, because the benchmark thread reads them while the reader counts. They are two
    // separate loads, so a pair from events_read() may be a moment apart.
    std::atomic<std::uint64_t> event_lines_{0}, event_bytes_{0};
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::unordered_map<int, nlohmann::json> answers_;  // guarded by mutex_
    bool ended_ = false;                               // guarded by mutex_
};

// Polls orders.db for rows as the journal writes them: when each order id
// was first seen, and how many orders have a row with a given status.
class JournalWatch {
public:
    explicit JournalWatch(fs::path db) : db_(std::move(db)) {
        // Started in the body and not in the initializer list, since the mutex and the maps that
        // run() uses are declared after thread_.
        thread_ = std::thread([this] { run(); });
    }
    ~JournalWatch() {
        stop_ = true;
        thread_.join();
    }
    std::optional<Clock::time_point> first_row(const std::string& order_id) {
        std::lock_guard lock(mutex_);
        auto at = first_.find(order_id);
        if (at == first_.end()) return std::nullopt;
        return at->second;
    }
    std::size_t filled() {
        std::lock_guard lock(mutex_);
        return filled_.size();
    }

private:
    // Polls about every 20 ms, so a row's time is coarse by about that much. The database may not
    // exist when polling starts: until the file opens and the query prepares, each round simply
    // tries again.
    void run() {
        sqlite3* h = nullptr;
        sqlite3_int64 last = 0;
        while (!stop_) {
            std::this_thread::sleep_for(20ms);
            if (!h &&
                (!fs::exists(db_) || sqlite3_open_v2(db_.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)) {
                // SQLite may hand back a handle even when opening fails, and it must be closed.
                // Closing a null one, as when the file does not exist yet, does nothing.
                sqlite3_close(h);
                h = nullptr;
                continue;
            }
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(h, "SELECT id, order_id, status FROM orders WHERE id > ?1 ORDER BY id", -1, &st,
                                   nullptr) != SQLITE_OK) {
                sqlite3_finalize(st);
                continue;
            }
            // Only rows beyond the last id seen are read, so a poll costs what is new and not the
            // whole table as the day grows.
            sqlite3_bind_int64(st, 1, last);
            // One time serves all rows of this poll.
            auto now = Clock::now();
            std::lock_guard lock(mutex_);
            while (sqlite3_step(st) == SQLITE_ROW) {
                // Advanced before the null check below, so a row without an order id is passed
                // over once and not read again.
                last = sqlite3_column_int64(st, 0);
                const char* id = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
                const char* status = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
                if (!id) continue;
                // try_emplace keeps the existing entry, so later rows of the same order do not
                // move its first time.
                first_.try_emplace(id, now);
                // Keyed by order id: an order with several FILLED rows counts once in filled(),
                // which lets the caller compare that with the number of orders.
                if (status && std::string_view(status) == "FILLED") filled_.emplace(id, true);
            }
            // Ends the read, so no read transaction stays open between polls and the next one sees
            // newly committed rows.
            sqlite3_finalize(st);
        }
        sqlite3_close(h);
    }

    const fs::path db_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::unordered_map<std::string, Clock::time_point> first_;  // guarded by mutex_
    std::unordered_map<std::string, bool> filled_;              // guarded by mutex_
};

// Takes the nearest rank: with 500 values, p = 0.95 gives 0.95 * 499 + 0.5 = 474.55, so index 474
// of the sorted copy. The -1 for no values cannot be mistaken for a latency.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// One run goes through connecting, placing the orders at a steady rate, collecting the answers,
// waiting for the journal rows of the first and last tenth, and then the fill burst. The burst
// needs the order ids from the answers, and the rows must be timed before it starts, so that its
// load does not enter the placing figures.
void BM_TwsOrderDay(benchmark::State& state) {
    const int orders = env_number("QMX_ORDER_DAY_ORDERS", 5000);
    const int rate = env_number("QMX_ORDER_DAY_RATE", 20);
    // At most half of the orders, so the first and the last window do not overlap when there are
    // two or more: 5,000 orders give 200, and 100 orders give 50.
    const int window = std::min(200, std::max(1, orders / 2));
    fs::path exe = std::getenv("QMX_CMD")
                       ? fs::path(std::getenv("QMX_CMD"))
                       : fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "gui" / "quillmex-cmd";
    for (auto _ : state) {
        qmx::fake_tws::FakeTwsScript script;
        script.accounts = {"DU111"};
        script.next_valid_id = 1;
        qmx::fake_tws::FakeTws tws(script);
        // mkdtemp writes the chosen name over the X's, so it needs a writable string of its own.
        std::string tmpl = (fs::temp_directory_path() / "qmx-order-day-XXXXXX").string();
        fs::path home = mkdtemp(tmpl.data());
        fs::create_directories(home / "quillmex");
        // The stream is a temporary, closed at the end of this statement, so the settings are in
        // the file before the program starts. They need the address of the fake TWS, which
        // therefore has to exist first.
        std::ofstream(home / "quillmex" / "config.toml")
            << "[broker]\nbroker_type = \"ibkr\"\nbase_url = \"\"\ngateway_address = \"" << tws.address()
            << "\"\nclient_id = 50\n\n[account]\nid = \"DU111\"\n";
        {
            // The block ends the watcher and then the program before the directory they use is
            // removed, while the fake TWS outlives both.
            Program program(exe, home, rlim_t{8} << 30);
            JournalWatch journal(home / "quillmex" / "orders.db");
            program.send(1, "connect", nlohmann::json::object());
            if (!program.answer(1, 30s)) {
                state.SkipWithError("connect had no answer");
                break;
            }
            const double rss_connected = status_mib(program.pid(), "VmRSS");
            std::vector<Clock::time_point> sent(static_cast<std::size_t>(orders));
            // Entry k is the reading after k orders were sent, hence one entry more than orders; a
            // window's cost is the difference of two entries. A reading comes right after the
            // write, so work the program has yet to do for that order counts toward later ones.
            std::vector<double> cpu_at(static_cast<std::size_t>(orders) + 1);
            std::vector<std::pair<std::uint64_t, std::uint64_t>> events_at(static_cast<std::size_t>(orders) + 1);
            const auto start = Clock::now();
            const auto gap = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
            cpu_at[0] = cpu_seconds(program.pid());
            events_at[0] = program.events_read();
            for (int i = 0; i < orders && program.alive(); ++i) {
                // Due times are reckoned from the start and not from the previous order, so a late
                // send does not shift the ones after it. At 20 a second, order 100 is due at 5 s.
                std::this_thread::sleep_until(start + gap * i);
                // Taken before the write, so the latency includes handing the request over.
                sent[static_cast<std::size_t>(i)] = Clock::now();
                // Id 1 was the connect request, so order i is request i + 2, and its answer is
                // looked up by the same number below.
                program.send(i + 2, "place_order",
                             {{"symbol", "AAPL"},
                              {"side", "BUY"},
                              {"orderType", "LIMIT"},
                              {"quantity", 10},
                              {"price", 150.25},
                              {"tif", "DAY"}});
                cpu_at[static_cast<std::size_t>(i) + 1] = cpu_seconds(program.pid());
                events_at[static_cast<std::size_t>(i) + 1] = program.events_read();
            }
            // Each answer names its TWS order id ("Order N submitted").
            std::vector<std::string> ids(static_cast<std::size_t>(orders));
            // Collected after the last send, so waiting for an answer does not disturb the rate;
            // the reader thread has kept those that came meanwhile.
            for (int i = 0; i < orders; ++i) {
                auto a = program.answer(i + 2, 60s);
                std::string text = a && a->contains("ok") && (*a)["ok"].is_string() ? (*a)["ok"].get<std::string>()
                                                                                    : "";
                // In "Order 17 submitted" the next space is at index 8, so two characters from
                // index 6 on are taken: "17". With any other answer the id stays empty.
                if (text.starts_with("Order "))
                    ids[static_cast<std::size_t>(i)] = text.substr(6, text.find(' ', 6) - 6);
            }
            // Latencies in milliseconds for orders from `from` up to but not including `to`. The
            // time is the one the watcher noted, so waiting here does not lengthen it. A row is
            // waited for up to 3,000 times 20 ms, about a minute; an order whose row never shows
            // gives no sample.
            auto latency_of = [&](int from, int to) {
                std::vector<double> out;
                for (int i = from; i < to; ++i) {
                    auto row = Clock::time_point{};
                    for (int tries = 0; tries < 3'000; ++tries) {  // a row may still be on its way
                        if (auto t = journal.first_row(ids[static_cast<std::size_t>(i)])) {
                            row = *t;
                            break;
                        }
                        std::this_thread::sleep_for(20ms);
                    }
                    if (row != Clock::time_point{})
                        out.push_back(
                            std::chrono::duration<double, std::milli>(row - sent[static_cast<std::size_t>(i)]).count());
                }
                return out;
            };
            // At least one order, so that runs of fewer than ten still give a sample.
            const int tenth = std::max(1, orders / 10);
            auto first = latency_of(0, tenth);
            auto last = latency_of(orders - tenth, orders);
            const double rss_placed = status_mib(program.pid(), "VmRSS");

            // The fill burst: every order filled in one go.
            std::vector<qmx::fake_tws::Fields> fills;
            // All messages are built before the clock starts, so burst_s covers the push and the
            // program's work but not this loop. The quantity and price are those the orders were
            // placed with, and 5000 + id differs from order to order.
            for (int i = 0; i < orders; ++i) {
                int id = 0;
                std::from_chars(ids[static_cast<std::size_t>(i)].data(),
                                ids[static_cast<std::size_t>(i)].data() + ids[static_cast<std::size_t>(i)].size(), id);
                fills.push_back(
                    qmx::fake_tws::order_status_message({id, "Filled", "10", "0", "150.25", 5000 + id, 50}));
            }
            double peak_burst = 0;
            const auto burst_start = Clock::now();
            tws.push(fills);
            // Ends when each order has a FILLED row, when the program is gone, or after ten
            // minutes. Which of these it was is told by all_filled and the program_alive counter.
            while (journal.filled() < static_cast<std::size_t>(orders) && program.alive() &&
                   Clock::now() - burst_start < 600s) {
                peak_burst = std::max(peak_burst, status_mib(program.pid(), "VmRSS"));
                std::this_thread::sleep_for(20ms);
            }
            const double burst_s = std::chrono::duration<double>(Clock::now() - burst_start).count();
            const bool all_filled = journal.filled() >= static_cast<std::size_t>(orders);
            // VmHWM is the kernel's own high-water mark, which also catches a peak between two
            // samples and covers the program's whole life. The sampled peak still stands if the
            // program has ended and the mark can no longer be read.
            const double peak = std::max(peak_burst, status_mib(program.pid(), "VmHWM"));
            // Averaged over a window because the CPU time moves in whole ticks: at 100 ticks a
            // second, one tick is 10 ms, but spread over 200 orders only 0.05 ms.
            auto per_order_ms = [&](int from, int to) {
                return (cpu_at[static_cast<std::size_t>(to)] - cpu_at[static_cast<std::size_t>(from)]) * 1000.0 /
                       (to - from);
            };
            // Events and their bytes per order, as read while the orders went out.
            auto events_per_order = [&](int from, int to) {
                const auto& a = events_at[static_cast<std::size_t>(from)];
                const auto& b = events_at[static_cast<std::size_t>(to)];
                return std::pair{static_cast<double>(b.first - a.first) / (to - from),
                                 static_cast<double>(b.second - a.second) / (1 << 20) / (to - from)};
            };
            const auto events_first = events_per_order(0, window);
            const auto events_last = events_per_order(orders - window, orders);
            const double cpu_first = per_order_ms(0, window);
            const double cpu_last = per_order_ms(orders - window, orders);
            state.counters["orders"] = orders;
            state.counters["row_p50_first_ms"] = percentile(first, 0.5);
            state.counters["row_p95_first_ms"] = percentile(first, 0.95);
            state.counters["row_p50_last_ms"] = percentile(last, 0.5);
            state.counters["row_p95_last_ms"] = percentile(last, 0.95);
            state.counters["cpu_ms_per_order_first"] = cpu_first;
            state.counters["cpu_ms_per_order_last"] = cpu_last;
            // Near 1 means an order costs as much late in the day as early; above 1, the cost
            // grows with the orders already held. The -1 stands for a first window with no
            // measurable CPU time.
            state.counters["cpu_ratio_last_to_first"] = cpu_first > 0 ? cpu_last / cpu_first : -1;
            state.counters["events_per_order_first"] = events_first.first;
            state.counters["events_per_order_last"] = events_last.first;
            state.counters["event_mib_per_order_first"] = events_first.second;
            state.counters["event_mib_per_order_last"] = events_last.second;
            state.counters["rss_connected_mib"] = rss_connected;
            state.counters["rss_placed_mib"] = rss_placed;
            state.counters["rss_peak_mib"] = peak;
            state.counters["burst_s"] = burst_s;
            state.counters["burst_all_journalled"] = all_filled ? 1 : 0;
            state.counters["program_alive"] = program.alive() ? 1 : 0;
            // End of input comes first, then up to a minute for the program to exit by itself. If
            // it does not, its destructor kills it at the end of this block.
            program.end_input();
            program.wait_exit(60s);
        }
        fs::remove_all(home);
    }
}

// A single iteration, since one is a whole day and the counters are assigned, not summed. Real
// time is used because this process mostly sleeps while the child works.
BENCHMARK(BM_TwsOrderDay)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
