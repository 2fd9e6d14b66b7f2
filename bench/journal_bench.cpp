// The order journal's write path on a real file: batches of 1,000 orders,
// each one transaction, through the logger thread as the session feeds it.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "journal/order_log.hpp"

using namespace qmx;
using namespace qmx::gui;

namespace {

constexpr int ORDERS_PER_BATCH = 1'000;

std::vector<Order> batch_of_orders(int batch) {
    std::vector<Order> out;
    out.reserve(ORDERS_PER_BATCH);
    for (int i = 0; i < ORDERS_PER_BATCH; ++i) {
        Order o;
        o.account = "ACC1";
        o.order_id = std::to_string(batch) + "-" + std::to_string(i);
        o.order_chain_id = o.order_id;
        o.version = 1;
        o.instrument = "AAPL";
        o.side = "BUY";
        o.order_type = "LIMIT";
        o.status = "WORKING";
        o.final_status = false;
        o.quantity = 100;
        o.limit_price = 150.25;
        o.filled_quantity = 0;
        o.tif = "DAY";
        o.issue_time = "2025-01-02T14:30:00.123Z";
        o.transaction_time = "2025-01-02T14:30:00.456Z";
        out.push_back(std::move(o));
    }
    return out;
}

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct TempFolder {
    std::filesystem::path path;
    TempFolder() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qmx-journal-bench-XXXXXX").string();
        path = mkdtemp(tmpl.data());
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
};

// The logger's own pace: every batch is queued before the clock starts (the
// copy into a message is the sender's work), then timed until the thread has
// written each one and closed the file. Items: batches.
void BM_JournalBatchesOf1000(benchmark::State& st) {
    const int batches = static_cast<int>(st.range(0));
    double logger_cpu = 0;
    std::vector<std::vector<Order>> prepared;
    for (int b = 0; b < batches; ++b) prepared.push_back(batch_of_orders(b));
    for (auto _ : st) {
        st.PauseTiming();
        TempFolder dir;
        auto [tx, rx] = make_order_log_channel();
        for (const auto& orders : prepared) log_orders(tx, "ACC1", orders);
        tx.send(OrderLogShutdown{});
        st.ResumeTiming();
        std::thread logger([rx = std::move(rx), db = dir.path / "orders.db", &logger_cpu]() mutable {
            run_order_logger(std::move(rx), db);
            logger_cpu += thread_cpu_seconds();
        });
        logger.join();
    }
    st.SetItemsProcessed(st.iterations() * batches);
    // The pace on one core, whatever else the machine runs.
    st.counters["batches_per_logger_cpu_s"] = static_cast<double>(st.iterations() * batches) / logger_cpu;
}
BENCHMARK(BM_JournalBatchesOf1000)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int CHANGE_MESSAGES = 500;

// A broker that lists its orders whole with every change of any of them
// (TWS, whose orders carry no version): a book of N orders, then messages
// that each carry the whole book with one order changed, as a session's
// event pump hands them over. Timed from the first message until the logger
// has written every change and ended. Items: messages; `sender_us` is the
// caller's share per message, `logger_cpu_us` the logger thread's. With the
// second argument 1 each message names its changed order, as the IBKR book's
// lists do.
void BM_JournalWholeListMessages(benchmark::State& st) {
    const int book = static_cast<int>(st.range(0));
    const bool named = st.range(1) != 0;
    std::vector<Order> list = batch_of_orders(0);
    list.resize(static_cast<std::size_t>(std::min(book, ORDERS_PER_BATCH)));
    for (int i = ORDERS_PER_BATCH; i < book; ++i) {
        Order o = batch_of_orders(0).front();
        o.order_id = "0-" + std::to_string(i);
        list.push_back(std::move(o));
    }
    for (auto& o : list) o.version.reset();
    double logger_cpu = 0;
    double sender_s = 0;
    for (auto _ : st) {
        st.PauseTiming();
        TempFolder dir;
        auto [tx, rx] = make_order_log_channel();
        std::vector<std::vector<Order>> messages;
        std::vector<event::OrderListChange> changes;
        for (int k = 0; k < CHANGE_MESSAGES; ++k) {
            const auto at = static_cast<std::size_t>(k * 7919 % book);
            list[at].filled_quantity = k;
            messages.push_back(list);
            changes.push_back({.book = 1, .sequence = static_cast<std::uint64_t>(k) + 1, .visit = {at}});
        }
        st.ResumeTiming();
        std::thread logger([rx = std::move(rx), db = dir.path / "orders.db", &logger_cpu]() mutable {
            run_order_logger(std::move(rx), db);
            logger_cpu += thread_cpu_seconds();
        });
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t k = 0; k < messages.size(); ++k)
            log_orders(tx, "DU1", messages[k], named ? &changes[k] : nullptr);
        sender_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        tx.send(OrderLogShutdown{});
        logger.join();
    }
    const double messages = static_cast<double>(st.iterations() * CHANGE_MESSAGES);
    st.SetItemsProcessed(st.iterations() * CHANGE_MESSAGES);
    st.counters["sender_us"] = sender_s * 1e6 / messages;
    st.counters["logger_cpu_us"] = logger_cpu * 1e6 / messages;
}
BENCHMARK(BM_JournalWholeListMessages)
    ->Args({200, 0})
    ->Args({5'000, 0})
    ->Args({5'000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
