// For tests and their fixture programs: what a journal file holds.
#pragma once
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace qmx::gui::testing {

// The first column of the first row the query answers; -1 when the file cannot be read.
inline int query_number(const std::filesystem::path& db_path, const char* sql) {
    sqlite3* db = nullptr;
    int n = -1;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return n;
}

// Distinct order ids in the file's orders table; -1 when it cannot be read.
inline int distinct_orders(const std::filesystem::path& db_path) {
    return query_number(db_path, "SELECT count(DISTINCT order_id) FROM orders");
}

// Threads of this process with that name, counted by the system.
inline int threads_named(const std::string& name) {
    int n = 0;
    std::error_code ec;  // a thread may end while the folder is read
    for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
        std::ifstream comm(it->path() / "comm");
        std::string got;
        if (std::getline(comm, got) && got == name) ++n;
    }
    return n;
}

}  // namespace qmx::gui::testing
