#include "journal/order_log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "journal/journal_threads.hpp"
#include "model/page_json.hpp"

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
    auto [tx, rx] = make_channel<OrderLogMessage>();
    for (const auto& m : messages) tx.send(m);
    tx.reset();
    testing::internal::CaptureStderr();
    run_order_logger(std::move(rx), db);
    return testing::internal::GetCapturedStderr();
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
    EXPECT_EQ(rows[0], (Row{"ACC1", "42", "c42", "3", "AAPL", "BUY", "LIMIT", "WORKING", "0", "10.0", "1.25", "NULL", "DAY",
                            "2025-01-01T00:00:00Z", "NULL", serialize_order(o)}));
    EXPECT_EQ(rows[1][8], "1");
    EXPECT_EQ(rows[2][8], "NULL");
    EXPECT_EQ(query(db, "PRAGMA journal_mode")[0][0], "wal");
    EXPECT_NE(query(db, "SELECT sql FROM sqlite_master WHERE name='orders'")[0][0].find("UNIQUE(order_id, version)"),
              std::string::npos);
}

// An order seen again with the same id and version replaces its row; without a version every sighting adds one.
TEST(OrderJournal, ReplaceByIdAndVersion) {
    TempDir dir;
    fs::path db = dir.path / "orders.db";
    run_logger(db, {OrderLogBatch{"A", {order("1", 1), order("2", std::nullopt)}}});
    // A second connection appends to the existing file and table.
    run_logger(db, {OrderLogBatch{"B", {order("1", 1), order("2", std::nullopt)}}});
    auto rows = query(db, "SELECT id, order_id, account_id FROM orders ORDER BY id");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (Row{"2", "2", "A"}));
    EXPECT_EQ(rows[1], (Row{"3", "1", "B"}));
    EXPECT_EQ(rows[2], (Row{"4", "2", "B"}));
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
    auto err = run_logger(db, {OrderLogBatch{"A", {order("1", 1), order("bad", 1), order("3", 1)}},
                               OrderLogBatch{"A", {order("4", 1)}}});
    EXPECT_NE(err.find("[order-logger] insert error: refused\n"), std::string::npos) << err;
    auto rows = query(db, "SELECT order_id FROM orders ORDER BY id");
    EXPECT_EQ(rows, (std::vector<Row>{{"1"}, {"3"}, {"4"}}));
}

// Batches queued behind Shutdown are never written, and "shutting down" is the last line.
TEST(OrderJournal, ShutdownStopsBeforeLaterBatches) {
    TempDir dir;
    fs::path db = dir.path / "orders.db";
    auto err = run_logger(db, {OrderLogBatch{"A", {order("1", 1)}}, OrderLogShutdown{}, OrderLogBatch{"A", {order("2", 1)}}});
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
bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 2'000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

OrderLoggerOptions quick_retries(OrdersDbOpened on_open = {}) {
    return {{std::chrono::milliseconds(1), std::chrono::milliseconds(20)}, std::move(on_open)};
}

// The logger on a thread of the test, fed while it runs.
struct RunningLogger {
    OrderLogSender tx;
    std::thread thread;
    RunningLogger(const fs::path& db, OrderLoggerOptions options) {
        auto [sender, receiver] = make_channel<OrderLogMessage>();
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
    testing::internal::CaptureStderr();
    {
        RunningLogger logger(db, quick_retries([room, opens](sqlite3* h) {
            ++*opens;
            // 1 page is below what the file holds already: no page can be added.
            sqlite3_exec(h, *room ? "PRAGMA max_page_count=1000000" : "PRAGMA max_page_count=1", nullptr, nullptr,
                         nullptr);
        }));
        for (int b = 0; b < 20; ++b) log_orders(logger.tx, "A", numbered_orders(b * 50, 50));
        EXPECT_TRUE(eventually([&] { return *opens >= 4; }));  // failed, reopened and failed again
        EXPECT_EQ(query(db, "SELECT count(*) FROM orders"), (std::vector<Row>{{"0"}}));
        *room = true;
        logger.finish();
    }
    auto err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(query(db, "SELECT count(*) FROM orders"), (std::vector<Row>{{"1000"}}));
    EXPECT_EQ(query(db, "SELECT min(order_id + 0), max(order_id + 0) FROM orders"), (std::vector<Row>{{"0", "999"}}));
    EXPECT_EQ(count_of(err, "[order-logger] journal failing, its orders are kept and tried again: "), 1u) << err;
    EXPECT_NE(err.find("full"), std::string::npos) << err;
    EXPECT_EQ(count_of(err, "[order-logger] journal recovered\n"), 1u) << err;
    EXPECT_TRUE(err.ends_with("[order-logger] shutting down\n")) << err;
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
        testing::internal::CaptureStderr();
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
        auto err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(query(db, "SELECT order_id FROM orders ORDER BY id"), (std::vector<Row>{{"old"}, {"1"}, {"2"}, {"3"}}));
        EXPECT_EQ(count_of(err, "[order-logger] journal failing, its orders are kept and tried again: "), 1u) << err;
        EXPECT_EQ(count_of(err, "[order-logger] journal recovered\n"), 1u) << err;
        EXPECT_EQ(count_of(err, "[order-logger] started, db="), 1u) << err;
    }
}

// An empty list sends nothing; the started thread writes what it is given and stops on Shutdown.
TEST(OrderJournal, LogOrdersThroughTheThread) {
    TempDir dir;
    fs::path db = dir.path / "orders.db";
    auto [tx, rx] = make_channel<OrderLogMessage>();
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
