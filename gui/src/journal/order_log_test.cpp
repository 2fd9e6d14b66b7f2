#include "journal/order_log.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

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

// A failing order ends its batch (earlier rows stay), and the next batch is written normally.
TEST(OrderJournal, FailingOrderSkipsRestOfBatch) {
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
    EXPECT_EQ(rows, (std::vector<Row>{{"1"}, {"4"}}));
}

// Batches queued behind Shutdown are never written, and "shutting down" is the last line.
TEST(OrderJournal, ShutdownStopsBeforeLaterBatches) {
    TempDir dir;
    fs::path db = dir.path / "orders.db";
    auto err = run_logger(db, {OrderLogBatch{"A", {order("1", 1)}}, OrderLogShutdown{}, OrderLogBatch{"A", {order("2", 1)}}});
    EXPECT_EQ(query(db, "SELECT order_id FROM orders"), (std::vector<Row>{{"1"}}));
    EXPECT_TRUE(err.ends_with("[order-logger] shutting down\n"));
}

// A database that cannot be opened prints one thread error; the senders then fail silently.
TEST(OrderJournal, UnopenableDatabase) {
    TempDir dir;
    fs::path db = dir.path / "orders.db";
    fs::create_directory(db);  // a folder where the file should be
    auto [tx, rx] = make_channel<OrderLogMessage>();
    testing::internal::CaptureStderr();
    run_order_logger(std::move(rx), db);
    auto err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("[order-logger] thread error: Failed to open orders DB: ")) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    EXPECT_FALSE(tx.send(OrderLogBatch{"A", {order("1", 1)}}));
    log_orders(tx, "A", {order("1", 1)});  // no message, no failure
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
