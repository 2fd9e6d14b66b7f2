// A 500-quote frame on the stream to the "state-update" that shows all of
// it, through the real reader, channel, pump and encoder, with the pump
// publishing once per burst and, for comparison, once per event.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "bench/model_fixtures.hpp"
#include "commands/command_test_support.hpp"
#include "dxtrade/connect.hpp"
#include "model/json_writer.hpp"
#include "dxtrade/dxtrade_test_support.hpp"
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
        // An empty marker would be found in any payload, so without the first check pictures sent
        // before the first arm() would count as seen.
        if (!marker_.empty() && !seen_ && payload.find(marker_) != std::string::npos) {
            seen_ = true;
            // Stamped on arrival, so the time the waiting thread takes to wake is not measured.
            seen_at_ = Clock::now();
            done_.notify_all();
        }
    }
    std::expected<void, std::string> close_window() override { return {}; }

    // Call it before pushing the frame: it clears the counts and the seen flag, and a picture that
    // arrived earlier would be missed.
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

// Only the last quote carries last_bid, so a picture showing that price comes after the whole
// frame has been read, not just its first quotes.
std::string quote_frame(int quotes, double last_bid) {
    nlohmann::json body = nlohmann::json::array();
    for (int i = 0; i < quotes; ++i) {
        // The other bids climb from 100 in steps of 0.37. With 500 quotes the highest is 100 + 498
        // * 0.37 = 284.26, far below the markers, so none can be taken for one.
        double bid = i + 1 == quotes ? last_bid : 100 + i * 0.37;
        body.push_back({{"symbol", bench::symbol_of(i)}, {"bid", bid}, {"ask", bid + 0.02}, {"markPrice", bid + 0.01},
                        {"date", 1765895467123LL}});
    }
    return fake::envelope_frame("QUOTE", nullptr, body);
}

void run_burst(benchmark::State& st, std::size_t batch_events) {
    // Declared first and so destroyed last: the server outlives the state and the app that use it.
    fake::FakeDxTrade server;
    server.add_stream_path("/client/connector");
    fake::serve_paper_session(server, "ACC1");
    test::ScopedLogin login;
    testing::TestHooks t;
    auto hooks = t.hooks();
    hooks.publish_batch_events = batch_events;
    // The connection to the fake server is a real one, but the account picture is replaced with a
    // prepared one, so each update encodes a book of known size.
    hooks.open_session = [](Config c) -> Result<BrokerSession> {
        auto s = dxtrade_connect(c, test::fast_timings());
        if (s) s->initial_state = bench::make_state(bench::kMedium);
        return s;
    };
    auto state = std::make_shared<GuiState>(test::config_for(server.base_url(), "ACC1"), hooks);
    auto app = std::make_shared<MeasuringApp>();
    if (testing::invoke(state, app, "connect") != CommandAnswer("null")) {
        st.SkipWithError("connect failed");
        return;
    }
    std::size_t updates = 0, bytes = 0, bursts = 0;
    double marker = 900000.5;
    for (auto _ : st) {
        // A new value for each burst, 900001.5 and then 900002.5, because the picture still holds
        // the previous marker when the next burst starts.
        marker += 1;
        std::string text = quote_frame(500, marker);
        // The search is textual, so the marker has to be spelled as the picture spells the number.
        app->arm(qmx::number_text(marker));
        // Started after the frame is built and the app armed, so neither counts towards the
        // result.
        auto start = Clock::now();
        server.push(0, text);
        auto seen = app->wait();
        // The time runs from just before the push to the arrival of the marker; the loop's own
        // bookkeeping stays out of it.
        st.SetIterationTime(std::chrono::duration<double>(seen.at - start).count());
        updates += seen.updates;
        bytes += seen.bytes;
        ++bursts;
    }
    // Averages over the bursts: 100 updates over 50 bursts would read as 2.
    st.counters["state_updates_per_burst"] = static_cast<double>(updates) / static_cast<double>(bursts);
    st.counters["bytes_per_burst"] = static_cast<double>(bytes) / static_cast<double>(bursts);
    testing::invoke(state, app, "disconnect");
}

void BM_QuoteBurstPublishedTogether(benchmark::State& st) { run_burst(st, PUBLISH_BATCH_EVENTS); }
void BM_QuoteBurstPublishedPerEvent(benchmark::State& st) { run_burst(st, 1); }

// Manual time makes the benchmark report what run_burst sets for each iteration instead of the
// loop's wall time.
BENCHMARK(BM_QuoteBurstPublishedTogether)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_QuoteBurstPublishedPerEvent)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace qmx::gui
