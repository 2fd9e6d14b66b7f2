// The table's layout is the orders.db file format: a file written today must
// read as every earlier one, column for column.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "journal/orders_db.hpp"

namespace qmx::gui {
namespace {

namespace fs = std::filesystem;

// The first row's columns as text, joined by "|".
std::string first_row(const fs::path& db_path, const char* sql) {
    std::string text;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const unsigned char* column = sqlite3_column_text(st, i);
                if (i > 0) text += '|';
                text += column ? reinterpret_cast<const char*>(column) : "NULL";
            }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return text;
}

// The CREATE text SQLite keeps is the one every orders.db holds, to the
// space: a file made today is the same file format as one made before; and
// the columns the journal's other tests leave unread hold their own fields.
TEST(OrderColumns, TableTextIsTheFileFormat) {
    std::string tmpl = (fs::temp_directory_path() / "qmx-order-columns-XXXXXX").string();
    fs::path dir = ::mkdtemp(tmpl.data());
    fs::path path = dir / "orders.db";
    {
        auto db = OrdersDb::open(path);
        ASSERT_TRUE(db) << db.error();
        Order o;
        o.order_id = "O1";
        o.version = 1;
        o.filled_quantity = 2.5;
        o.transaction_time = "t2";
        std::vector<std::string> refused;
        ASSERT_TRUE(db->write_batch("A1", {o}, refused));
    }
    EXPECT_EQ(first_row(path, "SELECT filled_quantity, transaction_time, average_price FROM orders"), "2.5|t2|NULL");
    EXPECT_EQ(first_row(path, "SELECT sql FROM sqlite_master WHERE name='orders'"), R"(CREATE TABLE orders (
            id               INTEGER PRIMARY KEY AUTOINCREMENT,
            logged_at        TEXT NOT NULL DEFAULT (datetime('now')),
            account_id       TEXT,
            order_id         TEXT,
            order_chain_id   TEXT,
            version          INTEGER,
            instrument       TEXT,
            side             TEXT,
            order_type       TEXT,
            status           TEXT,
            final_status     INTEGER,
            quantity         REAL,
            limit_price      REAL,
            average_price    REAL,
            filled_quantity  REAL,
            tif              TEXT,
            issue_time       TEXT,
            transaction_time TEXT,
            raw_json         TEXT,
            UNIQUE(order_id, version)
        ))");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace qmx::gui
