// For tests and their fixture programs: what a journal file holds.
#pragma once
#include <sqlite3.h>

#include <filesystem>

namespace qmx::gui::testing {

// Distinct order ids in the file's orders table; -1 when it cannot be read.
inline int distinct_orders(const std::filesystem::path& db_path) {
    sqlite3* db = nullptr;
    int n = -1;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(DISTINCT order_id) FROM orders", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return n;
}

}  // namespace qmx::gui::testing
