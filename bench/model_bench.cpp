// The hot path: broker event -> AppState::apply_update -> serialize_app_state.
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "model_fixtures.hpp"
#include "model/page_json.hpp"

using namespace qmx;
using namespace qmx::bench;

namespace {

// Events are consumed by apply_update, so they are made in untimed batches.
void run_apply(benchmark::State& st, std::function<BrokerEvent(int)> make, size_t batch = 256) {
    AppState s = make_state(MEDIUM);
    std::vector<BrokerEvent> events;
    // Starting at the end of a batch makes the first pass build one.
    size_t next = batch;
    int n = 0;
    for (auto _ : st) {
        if (next == batch) {
            st.PauseTiming();
            events.clear();
            // n runs on across batches: with 256 events to a batch, pass 256 starts the second
            // batch with make(256). A maker can therefore vary its event by n without the sequence
            // starting over.
            for (size_t i = 0; i < batch; ++i) events.push_back(make(n++));
            next = 0;
            st.ResumeTiming();
        }
        // Each event is moved from once and never applied again; the next batch replaces it.
        benchmark::DoNotOptimize(s.apply_update(std::move(events[next++])));
    }
}

void BM_Apply_Accounts(benchmark::State& st) {
    run_apply(st, [](int) {
        event::Accounts e;
        // The same three accounts that the medium state holds, with the same one current, so this
        // measures a repeated list and not new accounts.
        for (int i = 0; i < 3; ++i) e.available_accounts.push_back(make_account(i));
        e.current_account = e.available_accounts.front();
        return BrokerEvent(std::move(e));
    });
}
void BM_Apply_AccountSwitched(benchmark::State& st) {
    // Alternates between ACC-100200 and ACC-100201. The state starts on the first, so event 0
    // names the account that is already current and each later one names the other.
    run_apply(st, [](int n) { return BrokerEvent(event::AccountSwitched{make_account(n % 2).id}); });
}
void BM_Apply_AccountMetrics(benchmark::State& st) {
    run_apply(st, [](int n) {
        // The first figure follows n, so no two events in a row are equal.
        return BrokerEvent(
            event::AccountMetrics{make_account(0).id, AccountMetrics{1.0 * n, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}});
    });
}
void BM_Apply_Orders50(benchmark::State& st) {
    run_apply(
        st,
        [](int) {
            event::Orders e{make_account(0).id, {}};
            // Orders 0 to 49 are also the first of the state's 1,000, under the same ids and
            // account. The batch is 64 here, which keeps 3,200 prepared orders in memory instead
            // of 12,800.
            for (int i = 0; i < 50; ++i) e.orders.push_back(make_order(i, e.account_id));
            return BrokerEvent(std::move(e));
        },
        64);
}
void BM_Apply_Positions50(benchmark::State& st) {
    run_apply(
        st,
        [](int) {
            event::Positions e{"", {}};
            for (int i = 0; i < 50; ++i) {
                // Position i carries instrument id 3000 + i, the id make_instrument(i) gives, so
                // each of the 50 has its match among the 300.
                Position p = make_position(i, make_account(0).id);
                p.symbol.reset();  // filled from the 300 instruments
                e.positions.push_back(std::move(p));
            }
            return BrokerEvent(std::move(e));
        },
        64);
}
void BM_Apply_Instruments1(benchmark::State& st) {
    // n % 300 stays within the instruments the state already holds, so each event updates a known
    // one and the list does not grow.
    run_apply(st, [](int n) { return BrokerEvent(event::Instruments{{make_instrument(n % 300)}}); });
}
// A broker's whole instrument list in one message, into a medium picture:
// first as news, then again as updates of every known instrument.
void run_large_instrument_list(benchmark::State& st, bool known) {
    constexpr int COUNT = 60'000;
    std::chrono::steady_clock::duration yardstick{};
    for (auto _ : st) {
        st.PauseTiming();
        // On the heap so that the state can be destroyed while the timer is paused.
        auto s = std::make_unique<AppState>(make_state(MEDIUM));
        event::Instruments list;
        // Numbers from 1,000 up give ids 4000 to 63999, clear of the medium state's 3000 to 3299,
        // so nothing in the list is known beforehand.
        for (int i = 0; i < COUNT; ++i) list.instruments.push_back(make_instrument(1'000 + i));
        // Applies a copy, untimed; the list itself must stay whole because the timed event is
        // moved out of it below.
        if (known) s->apply_update(BrokerEvent(event::Instruments{list.instruments}));
        BrokerEvent e(std::move(list));
        st.ResumeTiming();
        benchmark::DoNotOptimize(s->apply_update(std::move(e)));
        st.PauseTiming();
        s.reset();  // the state's end is not the merge's cost
        // The yardstick: the same records moved into a plain list, the least
        // any merge pays for taking them in.
        std::vector<Instrument> from;
        for (int i = 0; i < COUNT; ++i) from.push_back(make_instrument(1'000 + i));
        auto start = std::chrono::steady_clock::now();
        {
            // No reserve, so the plain list pays for its growth as well.
            std::vector<Instrument> plain;
            for (auto& x : from) plain.push_back(std::move(x));
            benchmark::DoNotOptimize(plain.data());
            // Read inside the scope, before plain is destroyed, so the yardstick holds the moves
            // and not the clean-up.
            yardstick += std::chrono::steady_clock::now() - start;
        }
        st.ResumeTiming();
    }
    // The yardstick is summed over all passes and reported as the mean per pass, in milliseconds.
    st.counters["yardstick_ms"] = std::chrono::duration<double, std::milli>(yardstick).count() /
                                  static_cast<double>(st.iterations());
    st.counters["instruments"] = COUNT;
    // Only printed beside the result for comparison; the run does not fail when it is exceeded.
    st.counters["goal_ms"] = 100;
}
void BM_Apply_Instruments60000(benchmark::State& st) { run_large_instrument_list(st, false); }
void BM_Apply_Instruments60000Known(benchmark::State& st) { run_large_instrument_list(st, true); }

// One new instrument at a time after such a list, as a search adds one: the
// list grows by one record, never by copying the whole.
void BM_Apply_OneNewInstrumentAmong60000(benchmark::State& st) {
    AppState s = make_state(MEDIUM);
    event::Instruments list;
    for (int i = 0; i < 60'000; ++i) list.instruments.push_back(make_instrument(1'000 + i));
    s.apply_update(BrokerEvent(std::move(list)));
    int n = 0;
    for (auto _ : st) {
        st.PauseTiming();
        // Ids start at 103000, above the list's last one, 63999, and n never repeats, so every
        // event brings an instrument the state has not seen.
        BrokerEvent e(event::Instruments{{make_instrument(100'000 + n++)}});
        st.ResumeTiming();
        benchmark::DoNotOptimize(s.apply_update(std::move(e)));
    }
}

// Positions without symbols, each finding its instrument among 60,000.
void BM_Apply_Positions1000Among60000Instruments(benchmark::State& st) {
    AppState s = make_state(MEDIUM);
    event::Instruments list;
    for (int i = 0; i < 60'000; ++i) list.instruments.push_back(make_instrument(1'000 + i));
    s.apply_update(BrokerEvent(std::move(list)));
    for (auto _ : st) {
        st.PauseTiming();
        event::Positions e{"", {}};
        for (int i = 0; i < 1'000; ++i) {
            Position p = make_position(i, make_account(0).id);
            // Spreads the lookups over the list: position 0 asks for id 4000 and position 999 for
            // 62941, both within 4000 to 63999, so each finds a match. The key can be dereferenced
            // because make_position always sets it.
            p.position_key->instrument_id = std::to_string(3'000 + 1'000 + i * 59);
            p.symbol.reset();
            e.positions.push_back(std::move(p));
        }
        st.ResumeTiming();
        benchmark::DoNotOptimize(s.apply_update(BrokerEvent(std::move(e))));
    }
}

void BM_Apply_PriceUpdate(benchmark::State& st) {
    run_apply(st, [](int n) {
        // The 100 symbols are those the medium state has prices for, so entries are replaced and
        // not added. AAPL0 comes at n = 0 with 1.0 and again at n = 100 with 101.0, so a repeated
        // symbol brings a new price.
        return BrokerEvent(event::PriceUpdate{PriceQuote{symbol_of(n % 100), 1.0 + n, std::nullopt, 2.0, n}});
    });
}
void BM_Apply_ShortLocateDestinations(benchmark::State& st) {
    // The same two names make_state sets, so the list is replaced by an equal one.
    run_apply(st, [](int) { return BrokerEvent(event::ShortLocateDestinations{{"LOCATE-A", "LOCATE-B"}}); });
}
void BM_Apply_ShortLocateUpdate(benchmark::State& st) {
    run_apply(st, [](int n) {
        // SL-0 to SL-19 are the ids of the state's 20 requests, which start out as Quoted; the
        // update finds its request instead of adding one.
        return BrokerEvent(event::ShortLocateUpdate{ShortLocateRequest{"SL-" + std::to_string(n % 20), "AAPL0", 1000,
                                                                       "LOCATE-A", ShortLocateStatus::Accepted,
                                                                       std::nullopt, "2026-12-16T14:30:00Z"}});
    });
}
void BM_Apply_OrderRejection(benchmark::State& st) {
    run_apply(st, [](int n) {
        // The codes run from OC-552000 to OC-552999, exactly those of the medium state's 1,000
        // orders, so each rejection names an order that exists.
        return BrokerEvent(event::OrderRejection{"OC-" + std::to_string(552000 + n % 1000), "", "Insufficient funds"});
    });
}
void BM_Apply_DefaultRoutes(benchmark::State& st) {
    run_apply(st, [](int) {
        return BrokerEvent(event::DefaultRoutes{RouteMap{{make_account(0).id, {{"STOCK", "SMART"}}}}});
    });
}
void BM_Apply_UserSettings(benchmark::State& st) {
    run_apply(st, [](int) { return BrokerEvent(event::UserSettings{TextMap{{"a", "1"}, {"b", "2"}, {"c", "3"}}}); });
}
void BM_Apply_Heartbeat(benchmark::State& st) {
    // An event made without values: close to the floor that the other apply rows stand on, the
    // loop and the dispatch alone.
    run_apply(st, [](int) { return BrokerEvent(event::Heartbeat{}); });
}

void run_serialize(benchmark::State& st, StateSize size) {
    AppState s = make_state(size);
    size_t bytes = 0;
    for (auto _ : st) {
        // A new string each pass, so its allocation, growth and release are part of the time;
        // BM_Serialize_Medium_ReusedBuffer leaves them out.
        std::string out = serialize_app_state(s);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    // The state does not change between passes, so the last length holds for each of them.
    st.SetBytesProcessed(static_cast<int64_t>(bytes) * st.iterations());
    st.counters["json_bytes"] = static_cast<double>(bytes);
}

void BM_Serialize_Small(benchmark::State& st) { run_serialize(st, SMALL); }
void BM_Serialize_Medium(benchmark::State& st) { run_serialize(st, MEDIUM); }
void BM_Serialize_Large(benchmark::State& st) { run_serialize(st, LARGE); }

// The same into a buffer that is reused: the writer alone, no growth.
void BM_Serialize_Medium_ReusedBuffer(benchmark::State& st) {
    AppState s = make_state(MEDIUM);
    std::string out;
    for (auto _ : st) {
        // Empties the text but keeps its memory, so after the first pass the buffer is already
        // large enough.
        out.clear();
        serialize_app_state(s, out);
        benchmark::DoNotOptimize(out.data());
    }
    st.SetBytesProcessed(static_cast<int64_t>(out.size()) * st.iterations());
}

// The picture after one quote, with the lists' texts kept from the last one.
void run_kept_lists(benchmark::State& st, StateSize size) {
    AppState s = make_state(size);
    // Must outlive the passes: the list texts it keeps from one picture are what makes the next
    // one cheap.
    PictureEncoder encoder;
    std::string out;
    int n = 0;
    for (auto _ : st) {
        // The quote is applied inside the timed part, so the result is the update and the picture
        // together. It touches prices only, leaving orders and instruments as they were.
        s.apply_update(BrokerEvent(event::PriceUpdate{PriceQuote{symbol_of(n % 100), 1.0 + n, std::nullopt, 2.0, n}}));
        ++n;
        out.clear();
        JsonWriter w(out);
        encoder.write(w, s);
        benchmark::DoNotOptimize(out.data());
    }
    st.SetBytesProcessed(static_cast<int64_t>(out.size()) * st.iterations());
}
void BM_Serialize_Medium_KeptLists(benchmark::State& st) { run_kept_lists(st, MEDIUM); }
void BM_Serialize_Large_KeptLists(benchmark::State& st) { run_kept_lists(st, LARGE); }

// The same after a broker's whole instrument list, each picture a new text
// as the pump hands it to the page, which frees it: made whole, or on a start
// written ahead while the pump waited (its cost beside).
void run_instruments60000_new_text(benchmark::State& st, bool written_ahead) {
    AppState s = make_state(MEDIUM);
    event::Instruments list;
    for (int i = 0; i < 60'000; ++i) list.instruments.push_back(make_instrument(1'000 + i));
    s.apply_update(BrokerEvent(std::move(list)));
    // The two texts go around the picture, so that the whole reads as one object with the key
    // state.
    PictureEncoder encoder("{\"state\":", "}");
    std::size_t bytes = 0;
    std::chrono::steady_clock::duration ahead{};
    int n = 0;
    for (auto _ : st) {
        s.apply_update(BrokerEvent(event::PriceUpdate{PriceQuote{symbol_of(n % 100), 1.0 + n, std::nullopt, 2.0, n}}));
        ++n;
        std::string out = encoder.take(s).joined();
        // Taken before the text is released below.
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
        st.PauseTiming();
        // Assigning an empty string gives the old buffer back while the timer is paused, so each
        // pass has to obtain its memory anew.
        out = std::string();
        if (written_ahead) {
            auto start = std::chrono::steady_clock::now();
            // Timed by its own clock while the benchmark's is paused, so it appears only as
            // write_ahead_ms. It prepares the next pass; the first one runs without it.
            encoder.write_ahead();
            ahead += std::chrono::steady_clock::now() - start;
        }
        st.ResumeTiming();
    }
    st.counters["picture_bytes"] = static_cast<double>(bytes);
    // About 33.3 ms, printed for comparison only.
    st.counters["goal_ms"] = 2e3 / 60;
    if (written_ahead)
        st.counters["write_ahead_ms"] = std::chrono::duration<double, std::milli>(ahead).count() /
                                        static_cast<double>(st.iterations());
}
void BM_Serialize_Instruments60000_KeptLists_NewText(benchmark::State& st) { run_instruments60000_new_text(st, false); }
void BM_Serialize_Instruments60000_KeptLists_WrittenAhead(benchmark::State& st) {
    run_instruments60000_new_text(st, true);
}

void BM_Copy_Medium(benchmark::State& st) {
    AppState s = make_state(MEDIUM);
    for (auto _ : st) {
        // The copy is destroyed at the end of the body, so a pass pays for making and freeing a
        // whole state.
        AppState copy = s;
        benchmark::DoNotOptimize(&copy.orders);
    }
}

}  // namespace

BENCHMARK(BM_Apply_Accounts);
BENCHMARK(BM_Apply_AccountSwitched);
BENCHMARK(BM_Apply_AccountMetrics);
BENCHMARK(BM_Apply_Orders50);
BENCHMARK(BM_Apply_Positions50);
BENCHMARK(BM_Apply_Instruments1);
// One pass only: the untimed preparation of 60,000 records or more is far dearer than what is
// measured, and the library would otherwise repeat it to fill its minimum time.
BENCHMARK(BM_Apply_Instruments60000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Apply_Instruments60000Known)->Unit(benchmark::kMillisecond)->Iterations(1);
// A fixed count bounds the growth: the list goes from 60,300 instruments to 62,300, so the last
// pass still measures nearly the same size as the first.
BENCHMARK(BM_Apply_OneNewInstrumentAmong60000)->Iterations(2000);
BENCHMARK(BM_Apply_Positions1000Among60000Instruments)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Apply_PriceUpdate);
BENCHMARK(BM_Apply_ShortLocateDestinations);
BENCHMARK(BM_Apply_ShortLocateUpdate);
BENCHMARK(BM_Apply_OrderRejection);
BENCHMARK(BM_Apply_DefaultRoutes);
BENCHMARK(BM_Apply_UserSettings);
BENCHMARK(BM_Apply_Heartbeat);
BENCHMARK(BM_Serialize_Small);
BENCHMARK(BM_Serialize_Medium);
BENCHMARK(BM_Serialize_Large);
BENCHMARK(BM_Serialize_Medium_ReusedBuffer);
BENCHMARK(BM_Serialize_Medium_KeptLists);
BENCHMARK(BM_Serialize_Large_KeptLists);
BENCHMARK(BM_Serialize_Instruments60000_KeptLists_NewText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Serialize_Instruments60000_KeptLists_WrittenAhead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Copy_Medium);
