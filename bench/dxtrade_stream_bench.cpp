// The stream's hot path: frame text -> splitter -> dispatcher -> broker
// events -> account state, for the frames a busy session receives.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <simdjson.h>

#include "dxtrade/ws/broker_events.hpp"
#include "dxtrade/ws/frame_splitter.hpp"
#include "model/app_state.hpp"

namespace qmx {
namespace {

// Builds complete stream frames as text before the clock starts, then pushes the same frames
// through the reader again on every pass. run_frames covers the whole path into an AppState,
// read_only stops after parse_frame, and run_simdjson parses the same JSON with simdjson, so
// matching rows can be set against each other. Splitter, event list and state live across the
// passes of one run, so from the second pass on the frames meet a state that has already taken
// them in. BM_CascadeFrames differs: it starts each pass with a new splitter, because what the
// splitter holds is what it measures.
std::string symbol_of(int i) {
    static const char* const stems[] = {"AAPL", "MSFT", "NVDA", "AMZN", "TSLA", "META", "GOOG", "AMD"};
    return std::string(stems[i % 8]) + std::to_string(i / 8);
}

// The prefix counts the bytes of the message alone, without its own digits or the bar:
// {"type":"PING"} becomes 15|{"type":"PING"}.
std::string framed(const std::string& message) { return std::to_string(message.size()) + "|" + message; }

// Each quote has its own symbol, so 500 quotes name 500 symbols. std::to_string writes a double
// with six decimals: quote 1 has bid 100.370000 and ask 100.390000.
std::string quote_frame(int quotes) {
    std::string body;
    for (int i = 0; i < quotes; ++i) {
        // The comma goes before every quote but the first, since JSON allows none after the last.
        if (i > 0) body += ",";
        double bid = 100 + i * 0.37;
        body += R"({"symbol":")" + symbol_of(i) + R"(","bid":)" + std::to_string(bid) + R"(,"ask":)" +
                std::to_string(bid + 0.02) + R"(,"markPrice":)" + std::to_string(bid + 0.01) +
                R"(,"date":1765895467123})";
    }
    return framed(R"({"type":"QUOTE","accountId":null,"body":[)" + body + "]}");
}

std::string orders_frame(int orders) {
    std::string body;
    for (int i = 0; i < orders; ++i) {
        if (i > 0) body += ",";
        // Symbols repeat from order 300 on, while the order ids stay distinct.
        std::string sym = symbol_of(i % 300);
        std::string id = std::to_string(880000000 + i);
        body += R"({"orderId":)" + id + R"(,"orderCode":"OC-)" + std::to_string(552000 + i) +
                R"(","version":3,"clientOrderId":"web-)" + std::to_string(1700000000000LL + i) +
                R"(","actionCode":"NEW","legCount":1,"type":"LIMIT","status":"WORKING","finalStatus":false,)"
                R"("legs":[{"instrument":")" +
                sym +
                R"(","positionEffect":"OPENING","price":187.25,"legRatio":1,"quantity":100,"filledQuantity":0,)"
                R"("remainingQuantity":100}],"orderChainId":")" +
                id +
                R"(","quantity":100,"limitPrice":187.25,"filledQuantity":0,"remainingQuantity":100,)"
                R"("timeInForce":"DAY","instruments":{")" +
                sym + R"(":{"symbol":")" + sym +
                R"(","type":"STOCK"}},"createdTime":1765895467000,"modifiedTime":1765895468000})";
    }
    // The account id is the one ready_state makes current; the two must be changed together.
    return framed(R"({"type":"ORDERS","accountId":"ACC-100200","body":[)" + body + "]}");
}

AppState ready_state() {
    AppState s;
    Account a;
    a.id = "ACC-100200";
    a.paper_money = true;
    // The one account is passed both as the current one and as the whole list, through the same
    // apply_update that the timed loop uses.
    s.apply_update(event::Accounts{a, {a}});
    return s;
}

// reuse_events: the reader keeps one event list for the stream (append_broker_events)
// instead of a new one per message (to_broker_events).
void run_frames(benchmark::State& st, const std::vector<std::string>& frames, bool reuse_events = true) {
    FrameSplitter splitter;
    std::vector<BrokerEvent> events;
    AppState state = ready_state();
    size_t bytes = 0;
    size_t messages = 0;
    // The bytes of one pass, length prefixes included; they are multiplied by the passes at the
    // end, whereas messages is counted inside the loop and is already a total.
    for (const auto& f : frames) bytes += f.size();
    for (auto _ : st) {
        for (const auto& f : frames) {
            ParsedFrame parsed = splitter.parse_frame(f);
            messages += parsed.messages.size();
            for (auto& m : parsed.messages) {
                if (!reuse_events) {
                    // The returned list is a temporary that the range-for keeps alive until its
                    // last event is applied; the continue then skips the reused list.
                    for (auto& e : to_broker_events(std::move(m))) state.apply_update(std::move(e));
                    continue;
                }
                // Without this the moved-from events of the message before would be applied again.
                // clear() keeps the vector's capacity, which is the saving that reuse_events
                // measures.
                events.clear();
                append_broker_events(std::move(m), events);
                for (auto& e : events) state.apply_update(std::move(e));
            }
        }
        benchmark::DoNotOptimize(state);
    }
    st.SetBytesProcessed(static_cast<int64_t>(bytes * st.iterations()));
    st.counters["messages/s"] = benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
}

// The yardstick: simdjson parsing the JSON of the same frames into its DOM,
// one reused parser, the length prefix cut off beforehand.
void run_simdjson(benchmark::State& st, const std::vector<std::string>& frames) {
    // simdjson reads a little past the end of its input, so each text is copied into a padded
    // string, outside the timed loop.
    std::vector<simdjson::padded_string> texts;
    size_t bytes = 0;
    for (const auto& f : frames) {
        // Counts the whole frame though the parser never sees the prefix, so bytes per second has
        // the same base as in run_frames.
        bytes += f.size();
        // The first bar ends the prefix, so later bars in the JSON do no harm. A text without a
        // bar would be kept whole, as npos + 1 wraps to 0.
        texts.emplace_back(std::string_view(f).substr(f.find('|') + 1));
    }
    simdjson::dom::parser parser;
    size_t messages = 0;
    for (auto _ : st) {
        for (const auto& t : texts) {
            // The element points into the parser's own memory and is valid only until the next
            // parse, so it must not outlive this step.
            simdjson::dom::element doc;
            if (parser.parse(t).get(doc) != simdjson::SUCCESS) {
                // A refused frame ends the run, so no figure is reported for work that was not
                // done.
                st.SkipWithError("simdjson refused a frame");
                return;
            }
            benchmark::DoNotOptimize(doc);
            ++messages;
        }
    }
    st.SetBytesProcessed(static_cast<int64_t>(bytes * st.iterations()));
    st.counters["messages/s"] = benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
}

// 680 frames, grouped by kind and not interleaved: 600 quote frames of 1 to 5 quotes (1,800
// quotes), 20 order frames of 1 to 3 orders (39 orders), then 60 metrics frames.
std::vector<std::string> mixed_minute() {
    std::vector<std::string> frames;
    for (int i = 0; i < 600; ++i) frames.push_back(quote_frame(1 + i % 5));
    for (int i = 0; i < 20; ++i) frames.push_back(orders_frame(1 + i % 3));
    for (int i = 0; i < 60; ++i) {
        frames.push_back(framed(R"({"type":"ACCOUNT_METRICS","accountId":"ACC-100200","body":{"allMetrics":)"
                                R"({"availableFunds":25000.5,"equity":100250.25,"openPl":-12.5}}})"));
    }
    return frames;
}

void BM_QuoteBurst500(benchmark::State& st) { run_frames(st, {quote_frame(500)}); }
// Same frame as BM_QuoteBurst500; only the event list differs, so the gap between the two rows is
// the cost of a new list per message.
void BM_QuoteBurst500_NewEventList(benchmark::State& st) { run_frames(st, {quote_frame(500)}, false); }
void BM_SingleQuote(benchmark::State& st) { run_frames(st, {quote_frame(1)}); }
void BM_Orders1(benchmark::State& st) { run_frames(st, {orders_frame(1)}); }
void BM_Orders200(benchmark::State& st) { run_frames(st, {orders_frame(200)}); }
// Reading alone, frame text to typed messages: what the simdjson yardstick does.
void read_only(benchmark::State& st, const std::string& frame) {
    FrameSplitter splitter;
    for (auto _ : st) {
        ParsedFrame parsed = splitter.parse_frame(frame);
        benchmark::DoNotOptimize(parsed);
    }
    st.SetBytesProcessed(static_cast<int64_t>(frame.size() * st.iterations()));
}
void BM_Orders200_ReadOnly(benchmark::State& st) { read_only(st, orders_frame(200)); }
void BM_QuoteBurst500_ReadOnly(benchmark::State& st) { read_only(st, quote_frame(500)); }
// A busy minute in small: quote ticks, a few order updates, metrics.
void BM_MixedMinute(benchmark::State& st) { run_frames(st, mixed_minute()); }

void BM_Simdjson_QuoteBurst500(benchmark::State& st) { run_simdjson(st, {quote_frame(500)}); }
void BM_Simdjson_SingleQuote(benchmark::State& st) { run_simdjson(st, {quote_frame(1)}); }
void BM_Simdjson_Orders1(benchmark::State& st) { run_simdjson(st, {orders_frame(1)}); }
void BM_Simdjson_Orders200(benchmark::State& st) { run_simdjson(st, {orders_frame(200)}); }
void BM_Simdjson_MixedMinute(benchmark::State& st) { run_simdjson(st, mixed_minute()); }

// Frames that each declare a huge message and never finish it, then a PING:
// the cost per frame must not grow with the number of frames held before it
// (read it as the time per frame at 1 against 4,096; the fit is reported as
// the complexity).
void BM_CascadeFrames(benchmark::State& st) {
    const auto held = static_cast<int>(st.range(0));
    // Declares 60,000,000 bytes and brings one, so the message stays incomplete.
    const std::string frame = "60000000|{";
    const std::string ping = R"({"type":"PING"})";
    for (auto _ : st) {
        // A new splitter per pass, or the held frames would pile up from pass to pass and the
        // argument would no longer say how many there are.
        FrameSplitter s;
        for (int i = 0; i < held; ++i) benchmark::DoNotOptimize(s.parse_frame(frame));
        // The PING carries no length prefix, yet it must come out as exactly one message despite
        // the unfinished ones before it.
        ParsedFrame last = s.parse_frame(ping);
        if (last.messages.size() != 1) st.SkipWithError("the PING after the held frames was lost");
        benchmark::DoNotOptimize(last);
    }
    // The PING counts as a frame too, so argument 4095 is reported as N = 4096.
    st.SetComplexityN(held + 1);
    st.SetItemsProcessed(st.iterations() * (held + 1));
}

// N is the number of frames in a pass, so a constant cost per frame shows up as a linear fit; a
// steeper one means that held frames make later ones dearer.
BENCHMARK(BM_CascadeFrames)->Arg(1)->Arg(64)->Arg(512)->Arg(4095)->Complexity();
BENCHMARK(BM_QuoteBurst500);
BENCHMARK(BM_QuoteBurst500_NewEventList);
BENCHMARK(BM_QuoteBurst500_ReadOnly);
BENCHMARK(BM_SingleQuote);
BENCHMARK(BM_Orders1);
BENCHMARK(BM_Orders200);
BENCHMARK(BM_Orders200_ReadOnly);
BENCHMARK(BM_MixedMinute);
BENCHMARK(BM_Simdjson_QuoteBurst500);
BENCHMARK(BM_Simdjson_SingleQuote);
BENCHMARK(BM_Simdjson_Orders1);
BENCHMARK(BM_Simdjson_Orders200);
BENCHMARK(BM_Simdjson_MixedMinute);

}  // namespace
}  // namespace qmx
