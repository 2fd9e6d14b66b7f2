#include "journal/order_log.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "journal/journal_test_support.hpp"
#include "journal/journal_threads.hpp"
#include "model/page_json.hpp"

// Every allocation of this test program is counted, so a test can see how
// much the journal holds without asking the journal.
namespace {
std::atomic<long long> live_bytes{0};
}  // namespace

void* operator new(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    live_bytes += static_cast<long long>(malloc_usable_size(p));
    return p;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    live_bytes -= static_cast<long long>(malloc_usable_size(p));
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace qmx::gui {
namespace {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "qmx-journal-XXXXXX").string();
        path = mkdtemp(tmpl.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

using Row = std::vector<std::string>;  // "NULL" for SQL null

std::vector<Row> query(const fs::path& db_path, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_busy_timeout(db, 10'000);  // the journal may be writing or recovering its WAL
    sqlite3_stmt* s = nullptr;
    std::vector<Row> rows;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK) {
        while (sqlite3_step(s) == SQLITE_ROW) {
            Row row;
            for (int i = 0; i < sqlite3_column_count(s); ++i) {
                auto* t = sqlite3_column_text(s, i);
                row.push_back(t ? reinterpret_cast<const char*>(t) : "NULL");
            }
            rows.push_back(row);
        }
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return rows;
}

Order order(const char* id, std::optional<int64_t> version) {
    Order o;
    o.order_id = id;
    o.version = version;
    return o;
}

// Runs the logger to its end on this thread over what was queued; answers its stderr.
std::string run_logger(const fs::path& db, const std::vector<OrderLogMessage>& messages) {
    auto [tx, rx] = make_order_log_channel();
    for (const auto& m : messages) {
        if (auto* batch = std::get_if<OrderLogBatch>(&m))
            log_orders(tx, batch->account_id, batch->orders);
        else
            tx.send(m);
    }
    tx.reset();
    ::testing::internal::CaptureStderr();
    run_order_logger(std::move(rx), db);
    return ::testing::internal::GetCapturedStderr();
}

// The main columns, the batch's account id and the page's JSON of the whole order land in one row.
TEST(OrderJournal, RowHoldsColumnsAndRawJson) {
    TempDir dir;
    fs::path db = dir.path / "sub" / "orders.db";  // the folder is created first
    Order o;
    o.account = "OTHER";
    o.order_id = "42";
    o.order_chain_id = "c42";
    o.version = 3;
    o.instrument = "AAPL";
    o.side = "BUY";
    o.order_type = "LIMIT";
    o.status = "WORKING";
    o.final_status = false;
    o.quantity = 10;
    o.limit_price = 1.25;
    o.tif = "DAY";
    o.issue_time = "2025-01-01T00:00:00Z";
    Order done = order("43", 1);
    done.final_status = true;
    auto err = run_logger(db, {OrderLogBatch{"ACC1", {o, done, order("44", 1)}}});
    EXPECT_EQ(err, "[order-logger] started, db=" + db.string() + "\n[order-logger] shutting down\n");

    auto rows = query(db,
                      "SELECT account_id, order_id, order_chain_id, version, instrument, side, order_type, status, "
                      "final_status, quantity, limit_price, average_price, tif, issue_time, transaction_time, raw_json "
                      "FROM orders ORDER BY id");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (Row{"ACC1", "42", "c42", "3", "AAPL", "BUY", "LIMIT", "WORKING", "0", "10.0", "1.25", "NULL",
                            "DAY", "2025-01-01T00:00:00Z", "NULL", serialize_order(o)}));
    EXPECT_EQ(rows[1][8], "1");
    EXPECT_EQ(rows[2][8], "NULL");
    EXPECT_EQ(query(db, "PRAGMA journal_mode")[0][0], "wal");
    EXPECT_NE(query(db, "SELECT sql FROM sqlite_master WHERE name='orders'")[0][0].find("UNIQUE(order_id, version)"),
              std::string::npos);
}

// An order seen again with the same id and version replaces its row, within one journal and across
// two; without a version every sighting adds one.
TEST(OrderJournal, ReplaceByIdAndVersion) {
    TempDir dir;
    fs::path db = dir.path / "orders.db";
    run_logger(db,
               {OrderLogBatch{"A", {order("1", 1), order("2", std::nullopt)}}, OrderLogBatch{"A", {order("1", 1)}}});
    // A second connection appends to the existing file and table.
    run_logger(db, {OrderLogBatch{"B", {order("1", 1), order("2", std::nullopt)}}});
    auto rows = query(db, "SELECT id, order_id, account_id FROM orders ORDER BY id");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (Row{"2", "2", "A"}));
    EXPECT_EQ(rows[1], (Row{"4", "1", "B"}));
    EXPECT_EQ(rows[2], (Row{"5", "2", "B"}));
}

// An order SQLite refuses for itself can never be written: it alone is left out, with its error, and the
// rest of its batch and the next batch are written.
TEST(OrderJournal, RefusedOrderIsLeftOutAlone) {
    TempDir dir;
    fs::path db = dir.path / "orders.db";
    run_logger(db, {});
    sqlite3* h = nullptr;
    sqlite3_open(db.c_str(), &h);
    sqlite3_exec(h,
                 "CREATE TRIGGER refuse BEFORE INSERT ON orders WHEN NEW.order_id = 'bad' "
                 "BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                 nullptr, nullptr, nullptr);
    sqlite3_close(h);
    auto err = run_logger(
        db, {OrderLogBatch{"A", {order("1", 1), order("bad", 1), order("3", 1)}}, OrderLogBatch{"A", {order("4", 1)}}});
    EXPECT_NE(err.find("[order-logger] insert error: refused\n"), std::string::npos) << err;
    auto rows = query(db, "SELECT order_id FROM orders ORDER BY id");
    EXPECT_EQ(rows, (std::vector<Row>{{"1"}, {"3"}, {"4"}}));
}

// A broker that sends its whole list with every change adds a row per change, not per sighting: 200
// orders that each change once give 400 rows. An order that changes back, or is seen under another
// account, is a change; one without an id is written every time.
TEST(OrderJournal, WritesOnlyRowsThatChanged) {
    TempDir dir;
    fs::path db = dir.path / "orders.db";
    std::vector<OrderLogMessage> messages;
    std::vector<Order> list;
    for (int i = 0; i < 200; ++i) {
        Order o = order(std::to_string(i).c_str(), std::nullopt);
        o.status = "Submitted";
        list.push_back(o);
        messages.push_back(OrderLogBatch{"DU1", list});
    }
    for (auto& o : list) {
        o.status = "Filled";
        messages.push_back(OrderLogBatch{"DU1", list});
    }
    list[0].status = "Submitted";
    Order no_id;
    no_id.status = "Submitted";
    messages.push_back(OrderLogBatch{"DU1", {list[0], no_id}});
    messages.push_back(OrderLogBatch{"DU1", {list[0], no_id}});
    messages.push_back(OrderLogBatch{"DU2", {list[0]}});
    run_logger(db, messages);
    EXPECT_EQ(query(db, "SELECT count(*) FROM orders"), (std::vector<Row>{{"404"}}));
    EXPECT_EQ(query(db, "SELECT account_id, status FROM orders WHERE order_id = '0' ORDER BY id"),
              (std::vector<Row>{{"DU1", "Submitted"}, {"DU1", "Filled"}, {"DU1", "Submitted"}, {"DU2", "Submitted"}}));
    EXPECT_EQ(query(db, "SELECT count(*) FROM orders WHERE order_id IS NULL"), (std::vector<Row>{{"2"}}));
}

// Batches queued behind Shutdown are never written, and "shutting down" is the last line.
TEST(OrderJournal, ShutdownStopsBeforeLaterBatches) {
    TempDir dir;
    fs::path db = dir.path / "orders.db";
    auto err = run_logger(
        db, {OrderLogBatch{"A", {order("1", 1)}}, OrderLogShutdown{}, OrderLogBatch{"A", {order("2", 1)}}});
    EXPECT_EQ(query(db, "SELECT order_id FROM orders"), (std::vector<Row>{{"1"}}));
    EXPECT_TRUE(err.ends_with("[order-logger] shutting down\n"));
}

std::vector<Order> numbered_orders(int first, int count) {
    std::vector<Order> out;
    for (int i = first; i < first + count; ++i) {
        Order o = order(std::to_string(i).c_str(), 1);
        o.instrument = std::string(200, 'X');  // rows that fill pages
        out.push_back(o);
    }
    return out;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Polls (bounded) until `done`; false when it never came true.
bool eventually(const std::function<bool()>& done, int limit_ms = 10'000) {
    for (int i = 0; i < limit_ms / 5; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

OrderLoggerOptions quick_retries(OrdersDbOpened on_open = {}) {
    OrderLoggerOptions options;
    options.timings.first_retry = std::chrono::milliseconds(1);
    options.timings.longest_retry = std::chrono::milliseconds(20);
    options.on_open = std::move(on_open);
    return options;
}

// The logger on a thread of the test, fed while it runs.
struct RunningLogger {
    OrderLogSender tx;
    std::thread thread;
    RunningLogger(const fs::path& db, OrderLoggerOptions options) {
        auto [sender, receiver] = make_order_log_channel();
        tx = std::move(sender);
        thread = std::thread([rx = std::move(receiver), db, options = std::move(options)]() mutable {
            run_order_logger(std::move(rx), db, std::move(options));
        });
    }
    void finish() {
        tx.send(OrderLogShutdown{});
        if (thread.joinable()) thread.join();
    }
    ~RunningLogger() { finish(); }
};

// Each batch is one transaction, whatever its size: a batch costs one commit, not one per order.
TEST(OrderJournal, OneCommitPerBatch) {
    TempDir dir;
    fs::path db = dir.path / "orders.db";
    run_logger(db, {});  // the file and its table
    auto commits = std::make_shared<std::atomic<int>>(0);
    {
        RunningLogger logger(db, quick_retries([commits](sqlite3* h) {
                                 sqlite3_commit_hook(
                                     h,
                                     [](void* n) {
                                         ++*static_cast<std::atomic<int>*>(n);
                                         return 0;
                                     },
                                     commits.get());
                             }));
        log_orders(logger.tx, "A", numbered_orders(0, 500));
        log_orders(logger.tx, "A", numbered_orders(500, 500));
        logger.finish();
    }
    EXPECT_EQ(query(db, "SELECT count(*) FROM orders"), (std::vector<Row>{{"1000"}}));
    EXPECT_EQ(commits->load(), 2);
}

// A full disk (the connection's page limit) keeps every batch: each is tried again on a new connection
// and all are written once there is room. Failing and recovering are each said once.
TEST(OrderJournal, FullDiskLosesNothingOnceSpaceReturns) {
    TempDir dir;
    fs::path db = dir.path / "orders.db";
    run_logger(db, {});  // the file and its table, a few pages
    auto room = std::make_shared<std::atomic<bool>>(false);
    auto opens = std::make_shared<std::atomic<int>>(0);
    ::testing::internal::CaptureStderr();
    {
        RunningLogger logger(db, quick_retries([room, opens](sqlite3* h) {
                                 ++*opens;
                                 // 1 page is below what the file holds already: no page can be added.
                                 sqlite3_exec(h, *room ? "PRAGMA max_page_count=1000000" : "PRAGMA max_page_count=1",
                                              nullptr, nullptr, nullptr);
                             }));
        for (int b = 0; b < 20; ++b) log_orders(logger.tx, "A", numbered_orders(b * 50, 50));
        EXPECT_TRUE(eventually([&] { return *opens >= 4; }));  // failed, reopened and failed again
        EXPECT_EQ(query(db, "SELECT count(*) FROM orders"), (std::vector<Row>{{"0"}}));
        *room = true;
        logger.finish();
    }
    auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(query(db, "SELECT count(*) FROM orders"), (std::vector<Row>{{"1000"}}));
    EXPECT_EQ(query(db, "SELECT min(order_id + 0), max(order_id + 0) FROM orders"), (std::vector<Row>{{"0", "999"}}));
    EXPECT_EQ(count_of(err, "[order-logger] journal failing, its orders are kept and tried again: "), 1u) << err;
    EXPECT_NE(err.find("full"), std::string::npos) << err;
    EXPECT_EQ(count_of(err, "[order-logger] journal recovered\n"), 1u) << err;
    EXPECT_TRUE(err.ends_with("[order-logger] shutting down\n")) << err;
}

// The test binary itself, so a test can run a part of it in another process.
fs::path own_program() { return fs::read_symlink("/proc/self/exe"); }

constexpr const char* SMALL_DISK_ENV = "QMX_SMALL_DISK";

// Fills the file system holding `dir` with one file until it refuses more.
void fill_up(const fs::path& file) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(1024, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::fsync(fd);
    ::close(fd);
}

// A disk of 512 KiB, filled while orders come and then freed to leave little room: every order is
// written, however large the journal's write-ahead log had grown meanwhile. Runs in its own mount
// namespace, on a file system of its own (see SmallFullDiskRecovers).
TEST(OrderJournal, DISABLED_SmallDiskBody) {
    const char* where = std::getenv(SMALL_DISK_ENV);
    ASSERT_NE(where, nullptr);
    fs::path dir = where;
    fs::path db = dir / "orders.db";
    fs::path filler = dir / "filler";
    auto rows = [&] {
        auto r = query(db, "SELECT count(DISTINCT order_id) FROM orders");
        return r.empty() ? -1 : std::stoi(r[0][0]);
    };
    {
        RunningLogger logger(db, quick_retries());
        int sent = 0;
        auto send = [&](int n) {
            for (int i = 0; i < n; ++i, ++sent) log_orders(logger.tx, "A", numbered_orders(sent, 1));
        };
        send(10);
        ASSERT_TRUE(eventually([&] { return rows() == 10; })) << rows();
        fill_up(filler);
        send(10);
        EXPECT_TRUE(eventually([] { return journal_threads().totals().failing > 0; }));
        // Little room comes back.
        fs::resize_file(filler, fs::file_size(filler) - 48 * 1024);
        EXPECT_TRUE(eventually([&] { return rows() == 20; })) << rows();
        send(20);
        EXPECT_TRUE(eventually([&] { return rows() == 40; })) << rows();
        fs::remove(filler);  // so that the end can never hang on a disk that stays full
        logger.finish();
    }
    EXPECT_EQ(rows(), 40);
}

// Runs the body above on a tmpfs of 512 KiB in a mount namespace of its own.
TEST(OrderJournal, SmallFullDiskRecovers) {
    TempDir dir;
    const std::string script =
        "mount -t tmpfs -o size=512k qmx-small \"$0\" || exit 77; "
        "QMX_SMALL_DISK=\"$0\" exec \"$1\" --gtest_also_run_disabled_tests "
        "--gtest_filter=OrderJournal.DISABLED_SmallDiskBody";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execlp("unshare", "unshare", "--map-root-user", "--mount", "sh", "-c", script.c_str(), dir.path.c_str(),
               own_program().c_str(), static_cast<char*>(nullptr));
        _exit(77);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no tmpfs can be mounted here (unshare or mount refused)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the small-disk run failed; its output is above";
}

// While the disk stays full, what the journal holds grows with the orders' changes, not with how often
// the broker repeats its whole list; past its bound rows are dropped and named in the log, superseded
// ones first, and an order whose newest row was dropped is written again at its next sighting: once
// there is room, one more whole list leaves every order with a row of its newest state.
TEST(OrderJournal, WhatAFailingJournalHoldsIsBounded) {
    struct Case {
        std::size_t bound;
        bool drops;
    };
    for (Case c : {Case{ORDER_LOG_MAX_HELD_ROWS, false}, Case{100, true}}) {
        SCOPED_TRACE(c.bound);
        TempDir dir;
        fs::path db = dir.path / "orders.db";
        run_logger(db, {});
        auto room = std::make_shared<std::atomic<bool>>(false);
        auto roomy_opens = std::make_shared<std::atomic<int>>(0);
        auto options = quick_retries([room, roomy_opens](sqlite3* h) {
            if (*room) ++*roomy_opens;
            sqlite3_exec(h, *room ? "PRAGMA max_page_count=1000000" : "PRAGMA max_page_count=1", nullptr, nullptr,
                         nullptr);
        });
        options.max_held_rows = c.bound;
        std::vector<Order> list = numbered_orders(0, 200);  // about 1 KiB each
        for (auto& o : list) o.version.reset();             // as TWS reports them: every change is a row
        const long long before = live_bytes;
        ::testing::internal::CaptureStderr();
        {
            RunningLogger logger(db, options);
            log_orders(logger.tx, "A", list);
            for (int k = 0; k < 300; ++k) {
                list[k % 200].status = std::string("S").append(std::to_string(k));
                log_orders(logger.tx, "A", list);  // 200 orders, one of them changed
            }
            // Held whole, the 301 lists would be some 60 MB.
            // (long: the logger reads 60,000 orders meanwhile, maybe under a sanitizer)
            EXPECT_TRUE(eventually([&] { return live_bytes - before < 8'000'000; }, 60'000))
                << (live_bytes - before) / 1'000'000 << " MB held";
            EXPECT_TRUE(eventually([] { return journal_threads().totals().failing > 0; }));
            *room = true;
            // A connection opened before may still take a small batch or two: the disk counts as freed once
            // the journal writes through one opened since.
            EXPECT_TRUE(eventually([&] { return *roomy_opens > 0 && journal_threads().totals().failing == 0; }));
            log_orders(logger.tx, "A", list);
            logger.finish();
        }
        auto err = ::testing::internal::GetCapturedStderr();
        // Each order's last row holds its newest state.
        std::vector<Row> newest;
        for (const auto& o : list) newest.push_back({*o.order_id, o.status.value_or("NULL")});
        EXPECT_EQ(query(db,
                        "SELECT order_id, coalesce(status, 'NULL') FROM orders o WHERE id = (SELECT max(id) "
                        "FROM orders WHERE order_id = o.order_id) ORDER BY order_id + 0"),
                  newest);
        if (!c.drops) {
            EXPECT_EQ(query(db, "SELECT count(*) FROM orders"), (std::vector<Row>{{"500"}}));
        }
        const std::string dropped = "[order-logger] journal still failing; to bound what it holds, orders dropped";
        EXPECT_EQ(err.find(dropped) != std::string::npos, c.drops) << err.substr(0, 3000);
        if (c.drops) {
            // The dropped orders are named, by account and id.
            auto said = err.find(dropped + " unwritten: ");
            ASSERT_NE(said, std::string::npos) << err.substr(0, 3000);
            EXPECT_NE(err.find(" (account=A orders=", said), std::string::npos) << err.substr(said, 3000);
        }
    }
}

// A failing journal lives only as long as its session, whether it never opened its database or opened
// it and then found the disk full for good: at Shutdown, or when its sender is gone, it tries once more,
// ends at once and names what it could not write.
TEST(OrderJournal, FailingJournalEndsWithItsSession) {
    struct Case {
        const char* what;
        void (*spoil)(const fs::path&);
        bool opens;
        bool shutdown;  // else the sender is dropped
    };
    const Case cases[] = {
        {"a folder in its place", [](const fs::path& p) { fs::create_directory(p); }, false, true},
        {"not an SQLite file", [](const fs::path& p) { std::ofstream(p) << std::string(8192, 'n'); }, false, false},
        {"opened, then the disk full", [](const fs::path& p) { run_logger(p, {}); }, true, true},
        {"opened, then the disk full, its sender gone", [](const fs::path& p) { run_logger(p, {}); }, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        fs::path db = dir.path / "orders.db";
        c.spoil(db);
        const int threads_before = testing::threads_named("order-logger");
        // A database that opens and takes no write, for good.
        auto options = quick_retries(
            [](sqlite3* h) { sqlite3_exec(h, "PRAGMA query_only=1", nullptr, nullptr, nullptr); });
        options.timings.longest_retry = std::chrono::milliseconds(5'000);  // as in production
        options.opening = std::make_shared<OrderLogOpening>();
        ::testing::internal::CaptureStderr();
        auto tx = start_order_logger(db, options);
        ASSERT_TRUE(tx);
        auto failure = options.opening->failure_within(std::chrono::seconds(10));
        log_orders(*tx, "A", {order("1", 1), order("2", std::nullopt)});
        log_orders(*tx, "B", {order("3", 4)});
        EXPECT_TRUE(eventually([] { return journal_threads().totals().failing > 0; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // into the longer pauses
        const auto end = std::chrono::steady_clock::now();
        if (c.shutdown) tx->send(OrderLogShutdown{});
        tx->reset();
        bool ended = eventually([&] { return testing::threads_named("order-logger") <= threads_before; });
        const auto took = std::chrono::steady_clock::now() - end;
        auto err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(failure.has_value(), !c.opens) << failure.value_or("");
        if (failure) {
            EXPECT_TRUE(failure->starts_with("Failed to ")) << *failure;
        }
        EXPECT_TRUE(ended);
        EXPECT_LT(took, std::chrono::seconds(2));
        const std::string head = c.opens ? "[order-logger] the journal still fails"
                                         : "[order-logger] the journal never opened";
        EXPECT_NE(err.find(head + "; ending with its session, batches not written: 2 "
                                  "(account=A orders=1@1,2; account=B orders=3@4)"),
                  std::string::npos)
            << err;
    }
}

// Another program's lock is not a fault: a stopped journal goes on trying
// (an exit waits for it), and writes its orders once the lock is let go.
TEST(OrderJournal, AStoppedJournalWaitsForADatabaseAnotherProgramHolds) {
    TempDir dir;
    fs::path db = dir.path / "orders.db";
    run_logger(db, {});  // the file and its table
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    auto opens = std::make_shared<std::atomic<int>>(0);
    auto options = quick_retries([opens](sqlite3*) { ++*opens; });
    const int threads_before = testing::threads_named("order-logger");
    ::testing::internal::CaptureStderr();
    auto tx = start_order_logger(db, options);
    ASSERT_TRUE(tx);
    log_orders(*tx, "A", {order("1", 1)});
    EXPECT_TRUE(eventually([] { return journal_threads().totals().failing > 0; }, 30'000));
    const int opens_at_stop = *opens;
    tx->send(OrderLogShutdown{});
    tx->reset();
    // Each try is a fresh connection: two after the stop mean it went on.
    EXPECT_TRUE(eventually([&] { return *opens >= opens_at_stop + 2; }, 30'000));
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_TRUE(eventually([&] { return testing::threads_named("order-logger") <= threads_before; }, 30'000));
    auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(query(db, "SELECT order_id FROM orders"), (std::vector<Row>{{"1"}}));
    EXPECT_EQ(err.find("ending with its session"), std::string::npos) << err;
}

// A journal that cannot open its file (something else in its place) keeps what it is sent and, once an
// SQLite file is put there, writes into it: earlier rows stay, nothing sent meanwhile is lost.
TEST(OrderJournal, UnopenableDatabaseIsPickedUpOnceReplaced) {
    struct Spoiled {
        const char* what;
        void (*spoil)(const fs::path&);
    };
    const Spoiled cases[] = {
        {"a folder in its place", [](const fs::path& p) { fs::create_directory(p); }},
        {"not an SQLite file", [](const fs::path& p) { std::ofstream(p) << std::string(8192, 'n'); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        fs::path db = dir.path / "orders.db";
        fs::path fresh = dir.path / "fresh.db";
        run_logger(fresh, {OrderLogBatch{"OLD", {order("old", 1)}}});
        c.spoil(db);
        ::testing::internal::CaptureStderr();
        {
            RunningLogger logger(db, quick_retries());
            log_orders(logger.tx, "A", {order("1", 1)});
            EXPECT_TRUE(eventually([] { return journal_threads().totals().failing > 0; }));
            log_orders(logger.tx, "A", {order("2", 1)});
            // In one step, so the retrying journal never finds the path empty
            // and makes a database of its own there.
            EXPECT_EQ(renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, db.c_str(), RENAME_EXCHANGE), 0);
            fs::remove_all(fresh);
            log_orders(logger.tx, "A", {order("3", 1)});
            logger.finish();
        }
        auto err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(query(db, "SELECT order_id FROM orders ORDER BY id"),
                  (std::vector<Row>{{"old"}, {"1"}, {"2"}, {"3"}}));
        EXPECT_EQ(count_of(err, "[order-logger] journal failing, its orders are kept and tried again: "), 1u) << err;
        EXPECT_EQ(count_of(err, "[order-logger] journal recovered\n"), 1u) << err;
        EXPECT_EQ(count_of(err, "[order-logger] started, db="), 1u) << err;
    }
}

// An empty list sends nothing; the started thread writes what it is given and stops on Shutdown.
TEST(OrderJournal, LogOrdersThroughTheThread) {
    TempDir dir;
    fs::path db = dir.path / "orders.db";
    auto [tx, rx] = make_order_log_channel();
    log_orders(tx, "A", {});
    EXPECT_FALSE(rx.try_recv().has_value());

    auto started = start_order_logger(db);
    ASSERT_TRUE(started.has_value());
    log_orders(*started, "A", {order("9", 1)});
    started->send(OrderLogShutdown{});
    // The thread is never joined; it drops its receiving end as it ends, after
    // closing the database. Read only then: a read while the last connection
    // closes (checkpoint, WAL removed) can fail and look like an empty table.
    for (int i = 0; i < 500 && started->connected(); ++i) usleep(10'000);
    EXPECT_FALSE(started->connected());
    EXPECT_EQ(query(db, "SELECT order_id, account_id FROM orders"), (std::vector<Row>{{"9", "A"}}));
}

}  // namespace
}  // namespace qmx::gui
