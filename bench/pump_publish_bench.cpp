// The pump's publishing through the real stream (fake DXtrade server,
// session, reader, channel, pump, encoder): a 500-quote frame to the one
// "state-update" that shows all of it, and a steady stream of one quote per
// frame, 1,000 a second, then lone quotes after a quiet spell, each beside
// its goal and beside the cost of encoding the same picture once; and a
// burst of whole order lists of a TWS-sized book.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include "base/number_text.hpp"
#include "commands/command_test_support.hpp"
#include "dxtrade/connect.hpp"
#include "dxtrade/dxtrade_test_support.hpp"
#include "json/json_writer.hpp"
#include "model_fixtures.hpp"
#include "pump/page_events.hpp"
#include "pump/pump_timings.hpp"
#include "testing/fake_dxtrade/atmosphere_frames.hpp"
#include "testing/fake_dxtrade/dxtrade_script.hpp"
#include "testing/fake_dxtrade/fake_server.hpp"

namespace qmx::gui {
namespace {

using Clock = std::chrono::steady_clock;

// Counts what the page would receive; notes when the marker first shows.
class MeasuringApp : public AppHandle {
public:
    void emit(std::string_view event, std::string payload) override {
        std::lock_guard lock(mutex_);
        if (event != "state-update") return;
        ++updates_;
        bytes_ += payload.size();
        if (!marker_.empty() && !seen_ && payload.find(marker_) != std::string::npos) {
            seen_ = true;
            seen_at_ = Clock::now();
            done_.notify_all();
        }
    }
    std::expected<void, std::string> close_window() override { return {}; }

    void arm(std::string marker) {
        std::lock_guard lock(mutex_);
        marker_ = std::move(marker);
        seen_ = false;
        updates_ = 0;
        bytes_ = 0;
    }
    // The moment the marker arrived, with the updates and bytes sent until then.
    struct Seen {
        Clock::time_point at;
        std::size_t updates, bytes;
    };
    Seen wait() {
        std::unique_lock lock(mutex_);
        done_.wait_for(lock, std::chrono::seconds(60), [&] { return seen_; });
        return {seen_at_, updates_, bytes_};
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    std::string marker_;
    bool seen_ = false;
    Clock::time_point seen_at_;
    std::size_t updates_ = 0, bytes_ = 0;
};

// Quotes for `quotes` symbols from `first_symbol` on; the last one bids `last_bid`.
std::string quote_frame(int first_symbol, int quotes, double last_bid) {
    nlohmann::json body = nlohmann::json::array();
    for (int i = 0; i < quotes; ++i) {
        double bid = i + 1 == quotes ? last_bid : 100 + i * 0.37;
        body.push_back({{"symbol", bench::symbol_of(first_symbol + i)},
                        {"bid", bid},
                        {"ask", bid + 0.02},
                        {"markPrice", bid + 0.01},
                        {"date", 1765895467123LL}});
    }
    return fake::envelope_frame("QUOTE", nullptr, body);
}

// A connected session on the real stream: the fake server, a login, the
// session opened with a medium account picture, and the page stand-in.
template <class App, const bench::StateSize& BOOK = bench::MEDIUM>
struct StreamSession {
    fake::FakeDxTrade server;
    test::ScopedLogin login;
    testing::TestHooks t;
    std::shared_ptr<GuiState> state;
    std::shared_ptr<App> app = std::make_shared<App>();
    bool connected = false;

    StreamSession() {
        server.add_stream_path("/client/connector");
        fake::serve_paper_session(server, "ACC1");
        auto hooks = t.hooks();
        hooks.open_session = [](Config c) -> Result<BrokerSession> {
            auto s = dxtrade_connect(c, test::fast_timings());
            if (s) s->initial_state = bench::make_state(BOOK);
            return s;
        };
        state = std::make_shared<GuiState>(test::config_for(server.base_url(), "ACC1"), hooks);
        connected = testing::invoke(state, app, "connect") == CommandAnswer("null");
    }
    ~StreamSession() {
        if (connected) testing::invoke(state, app, "disconnect");
    }
};

// The yardstick: encoding the held picture once, what every state-update costs.
double encode_ms(GuiState& state) {
    constexpr int ROUNDS = 20;
    auto start = Clock::now();
    for (int i = 0; i < ROUNDS; ++i) benchmark::DoNotOptimize(held_state_update_payload(state));
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / ROUNDS;
}

void BM_QuoteBurst500(benchmark::State& st) {
    StreamSession<MeasuringApp> session;
    if (!session.connected) {
        st.SkipWithError("connect failed");
        return;
    }
    auto& app = session.app;
    std::size_t updates = 0, bytes = 0, bursts = 0;
    double marker = 900000.5;
    for (auto _ : st) {
        marker += 1;
        std::string text = quote_frame(0, 500, marker);
        app->arm(qmx::number_text(marker));
        auto start = Clock::now();
        session.server.push(0, text);
        auto seen = app->wait();
        st.SetIterationTime(std::chrono::duration<double>(seen.at - start).count());
        updates += seen.updates;
        bytes += seen.bytes;
        ++bursts;
        // A quiet frame, so that each burst starts as the first change after quiet.
        std::this_thread::sleep_for(2 * PUBLISH_FRAME);
    }
    st.counters["state_updates_per_burst"] = static_cast<double>(updates) / static_cast<double>(bursts);
    st.counters["goal_state_updates_per_burst"] = 1;
    st.counters["bytes_per_burst"] = static_cast<double>(bytes) / static_cast<double>(bursts);
    st.counters["encode_ms"] = encode_ms(*session.state);
}

// Every state-update's arrival; the first arrival of each watched price.
class StreamWatcher : public AppHandle {
public:
    void emit(std::string_view event, std::string payload) override {
        if (event != "state-update") return;
        auto at = Clock::now();
        std::lock_guard lock(mutex_);
        arrivals_.push_back(at);
        // Prices close the picture: looked for from there, the search costs
        // the pump little however large the lists before them.
        const std::size_t prices = payload.rfind("\"prices\":");
        // The picture holds everything pushed before the latest text it
        // shows: an earlier price overwritten since counts as shown now.
        for (std::size_t k = watched_.size(); k-- > 0;) {
            Watch& w = watched_[k];
            if (w.seen) continue;
            std::size_t from = w.anywhere || prices == std::string::npos ? 0 : prices;
            if (payload.find(w.text, from) == std::string::npos) continue;
            for (std::size_t j = 0; j <= k; ++j)
                if (!watched_[j].seen) {
                    watched_[j].seen = true;
                    watched_[j].latency = at - watched_[j].pushed;
                }
            break;
        }
        changed_.notify_all();
    }
    std::expected<void, std::string> close_window() override { return {}; }

    // A price, or with `anywhere` any text of the picture.
    void watch(std::string text, Clock::time_point pushed, bool anywhere = false) {
        std::lock_guard lock(mutex_);
        watched_.push_back({std::move(text), pushed, anywhere});
    }
    // Waits, bounded, until every watched text has shown.
    void wait_all(std::chrono::seconds limit = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] {
            return std::all_of(watched_.begin(), watched_.end(), [](const Watch& w) { return w.seen; });
        });
    }
    std::vector<double> latencies_ms() {
        std::lock_guard lock(mutex_);
        std::vector<double> out;
        for (auto& w : watched_)
            out.push_back(w.seen ? std::chrono::duration<double, std::milli>(w.latency).count() : 1e9);
        return out;
    }
    std::vector<Clock::time_point> arrivals() {
        std::lock_guard lock(mutex_);
        return arrivals_;
    }
    void reset() {
        std::lock_guard lock(mutex_);
        watched_.clear();
        arrivals_.clear();
    }

private:
    struct Watch {
        std::string text;
        Clock::time_point pushed;
        bool anywhere = false;
        bool seen = false;
        Clock::duration latency{};
    };
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Watch> watched_;
    std::vector<Clock::time_point> arrivals_;
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

int stream_seconds() {
    const char* env = std::getenv("QMX_BENCH_SECONDS");
    int n = env ? std::atoi(env) : 0;
    return n > 0 ? n : 60;
}

// 1,000 quotes a second, each in its own frame, over 50 symbols; every 50th
// price is watched to the first state-update that shows it. Then lone
// quotes after a quiet spell.
void BM_SteadyQuoteStream(benchmark::State& st) {
    constexpr int RATE = 1'000, SYMBOLS = 50, LONE = 20;
    StreamSession<StreamWatcher> session;
    if (!session.connected) {
        st.SkipWithError("connect failed");
        return;
    }
    auto& app = session.app;
    auto& server = session.server;
    const int seconds = stream_seconds();
    for (auto _ : st) {
        app->reset();
        const int total = RATE * seconds;
        auto start = Clock::now();
        for (int i = 0; i < total; ++i) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(1'000'000LL * i / RATE));
            double bid = 500000.0 + i * 0.5;
            auto text = quote_frame(i % SYMBOLS, 1, bid);
            auto pushed = Clock::now();
            if (i % SYMBOLS == 0 || i + 1 == total) app->watch(qmx::number_text(bid), pushed);
            server.push(0, text);
        }
        app->wait_all();
        auto stream = app->latencies_ms();
        auto arrivals = app->arrivals();
        // State-updates in each whole second of the stream.
        std::vector<int> per_second(static_cast<std::size_t>(seconds) + 1, 0);
        for (auto at : arrivals) {
            auto s = std::chrono::duration_cast<std::chrono::seconds>(at - start).count();
            if (s >= 0 && s < seconds) ++per_second[static_cast<std::size_t>(s)];
        }
        per_second.resize(static_cast<std::size_t>(seconds));

        app->reset();
        for (int i = 0; i < LONE; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            double bid = 700000.0 + i * 0.5;
            auto text = quote_frame(0, 1, bid);
            app->watch(qmx::number_text(bid), Clock::now());
            server.push(0, text);
            app->wait_all();
        }
        auto lone = app->latencies_ms();
        st.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());

        st.counters["updates_per_s_max"] = *std::max_element(per_second.begin(), per_second.end());
        st.counters["updates_per_s_mean"] = static_cast<double>(arrivals.size()) /
                                            static_cast<double>(std::max(1, seconds));
        st.counters["goal_updates_per_s"] = 60;
        st.counters["price_to_state_ms_p50"] = percentile(stream, 0.5);
        st.counters["price_to_state_ms_p99"] = percentile(stream, 0.99);
        st.counters["price_to_state_ms_max"] = percentile(stream, 1.0);
        st.counters["last_price_to_state_ms"] = stream.empty() ? 0 : stream.back();
        st.counters["goal_price_to_state_ms"] = 20;
        st.counters["lone_quote_ms_p50"] = percentile(lone, 0.5);
        st.counters["lone_quote_ms_max"] = percentile(lone, 1.0);
        st.counters["goal_lone_quote_ms"] = 2;
        st.counters["encode_ms"] = encode_ms(*session.state);
    }
}

// A trader's large book: 2,000 orders and 1,000 positions in every picture.
constexpr bench::StateSize LARGE_BOOK{3, 1000, 2000, 300, 200, 20};

double process_cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// 200 quotes a second, one a frame, over that book: the pictures a second
// the page receives and the whole process's CPU meanwhile (the fake server
// and the stream reader included, so an upper bound for the publishing).
void BM_LargeBookQuoteStream(benchmark::State& st) {
    constexpr int RATE = 200, SYMBOLS = 200;
    StreamSession<StreamWatcher, LARGE_BOOK> session;
    if (!session.connected) {
        st.SkipWithError("connect failed");
        return;
    }
    auto& app = session.app;
    const int seconds = std::min(stream_seconds(), 20);
    for (auto _ : st) {
        app->reset();
        const int total = RATE * seconds;
        const double cpu_start = process_cpu_seconds();
        auto start = Clock::now();
        for (int i = 0; i < total; ++i) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(1'000'000LL * i / RATE));
            double bid = 600000.0 + i * 0.5;
            if (i + 1 == total) app->watch(qmx::number_text(bid), Clock::now());
            session.server.push(0, quote_frame(i % SYMBOLS, 1, bid));
        }
        app->wait_all();
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        const double cpu = process_cpu_seconds() - cpu_start;
        st.SetIterationTime(wall);
        st.counters["pictures_per_s"] = static_cast<double>(app->arrivals().size()) / wall;
        st.counters["goal_pictures_per_s"] = 60;
        st.counters["cpu_share_of_a_core"] = cpu / wall;
        st.counters["goal_cpu_share"] = 0.25;
        st.counters["encode_ms"] = encode_ms(*session.state);
        st.counters["picture_bytes"] = static_cast<double>(
            held_state_update_payload(*session.state).value_or("").size());
    }
}

// A TWS book of thousands: every order message of the TWS stream carries the
// session's whole order list, so a burst of fills is a burst of whole lists.
constexpr bench::StateSize TWS_BOOK{1, 200, 5000, 500, 100, 0};

// The journal's side without a disk: it takes what the pump hands it and
// counts the lists, so the figures are the pump's alone.
class CountingJournal {
public:
    ~CountingJournal() {
        if (drainer_.joinable()) drainer_.join();
    }
    std::expected<OrderLogSender, std::string> start(const OrderLoggerOptions& options) {
        auto [tx, rx] = make_order_log_channel();
        if (options.opening) options.opening->settle(std::nullopt);
        drainer_ = std::thread([this, rx = std::move(rx)]() mutable {
            for (;;) {
                std::optional<OrderLogMessage> message;
                auto got = rx.recv_for(std::chrono::seconds(1), message);
                if (got == RecvStatus::Closed) return;
                if (got == RecvStatus::Timeout) continue;
                auto* batch = std::get_if<OrderLogBatch>(&*message);
                if (!batch) return;  // Shutdown
                std::lock_guard lock(mutex_);
                ++lists_;
                changed_.notify_all();
            }
        });
        return std::move(tx);
    }
    // Waits (bounded) until the journal has taken `n` lists in all; how many it has.
    std::size_t wait_lists(std::size_t n) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(60), [&] { return lists_ >= n; });
        return lists_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t lists_ = 0;  // guarded by mutex_
    std::thread drainer_;
};

// A burst of 40 whole order lists of that book, sent one by one as the TWS
// order thread sends them: the time until the page shows the last, the
// pictures sent meanwhile, the process's CPU, and the lists the journal took.
void BM_TwsOrderListBurst(benchmark::State& st) {
    constexpr int BURST = 40;
    auto journal = std::make_shared<CountingJournal>();
    testing::TestHooks t;
    testing::ScriptedSession s{"ibkr"};
    s.initial_state = bench::make_state(TWS_BOOK);
    const std::string account = *s.initial_state.current_account_id();
    const std::vector<Order> book(s.initial_state.orders.begin(), s.initial_state.orders.end());
    t.add(s.take());
    auto hooks = t.hooks();
    hooks.start_journal = [journal](std::filesystem::path, OrderLoggerOptions options) {
        return journal->start(options);
    };
    auto state = std::make_shared<GuiState>(Config{}, hooks);
    auto app = std::make_shared<MeasuringApp>();
    if (testing::invoke(state, app, "connect") != CommandAnswer("null")) {
        st.SkipWithError("connect failed");
        return;
    }
    std::size_t journal_lists = 0, updates = 0, bursts = 0;
    double cpu = 0;
    for (auto _ : st) {
        std::vector<BrokerEvent> burst;
        const std::string marker = "MARK-" + std::to_string(bursts);
        for (int i = 0; i < BURST; ++i) {
            std::vector<Order> list = book;
            list[static_cast<std::size_t>(i)].status = "FILLED";
            if (i + 1 == BURST) list.front().status = marker;
            burst.push_back(event::Orders{account, std::move(list)});
        }
        app->arm(marker);
        const double cpu_start = process_cpu_seconds();
        auto start = Clock::now();
        for (BrokerEvent& e : burst) s.events.send(std::move(e));
        auto seen = app->wait();
        st.SetIterationTime(std::chrono::duration<double>(seen.at - start).count());
        journal_lists = journal->wait_lists((bursts + 1) * BURST);
        cpu += process_cpu_seconds() - cpu_start;
        updates += seen.updates;
        ++bursts;
        std::this_thread::sleep_for(2 * PUBLISH_FRAME);
    }
    st.counters["state_updates_per_burst"] = static_cast<double>(updates) / static_cast<double>(bursts);
    st.counters["cpu_ms_per_burst"] = 1000 * cpu / static_cast<double>(bursts);
    st.counters["journal_lists_per_burst"] = static_cast<double>(journal_lists) / static_cast<double>(bursts);
    st.counters["encode_ms"] = encode_ms(*state);
    testing::invoke(state, app, "disconnect");
}

// A broker's whole instrument list, 60,000 in one INSTRUMENTS message, with
// a quote right behind it, then lone quotes after a quiet spell: each to the
// first state-update that shows it.
void BM_LoneQuoteAfterInstruments60000(benchmark::State& st) {
    constexpr int INSTRUMENTS = 60'000, LONE = 10;
    StreamSession<StreamWatcher> session;
    if (!session.connected) {
        st.SkipWithError("connect failed");
        return;
    }
    auto& app = session.app;
    nlohmann::json body = nlohmann::json::array();
    for (int i = 0; i < INSTRUMENTS; ++i)
        body.push_back({{"id", std::to_string(90'000 + i)},
                        {"symbol", "LIST" + std::to_string(i)},
                        {"description", "Listed Company " + std::to_string(i)},
                        {"type", "STOCK"},
                        {"precision", 2}});
    const std::string list = fake::envelope_frame("INSTRUMENTS", nullptr, body);
    for (auto _ : st) {
        app->reset();
        auto start = Clock::now();
        app->watch("\"LIST" + std::to_string(INSTRUMENTS - 1) + "\"", start, true);
        session.server.push(0, list);
        app->watch(qmx::number_text(810000.5), Clock::now());
        session.server.push(0, quote_frame(0, 1, 810000.5));
        app->wait_all(std::chrono::seconds(120));
        auto behind = app->latencies_ms();

        app->reset();
        for (int i = 0; i < LONE; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            double bid = 820000.0 + i * 0.5;
            app->watch(qmx::number_text(bid), Clock::now());
            session.server.push(0, quote_frame(0, 1, bid));
            app->wait_all();
        }
        auto lone = app->latencies_ms();
        st.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        st.counters["instruments_to_state_ms"] = behind.at(0);
        st.counters["quote_behind_them_ms"] = behind.at(1);
        st.counters["lone_quote_ms_p50"] = percentile(lone, 0.5);
        st.counters["lone_quote_ms_max"] = percentile(lone, 1.0);
        st.counters["goal_lone_quote_ms"] = 2e3 / 60;
        st.counters["encode_ms"] = encode_ms(*session.state);
    }
}

BENCHMARK(BM_QuoteBurst500)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_SteadyQuoteStream)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_LargeBookQuoteStream)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_TwsOrderListBurst)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_LoneQuoteAfterInstruments60000)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace qmx::gui
