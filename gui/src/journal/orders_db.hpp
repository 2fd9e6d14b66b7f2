// orders.db: one row per order version, main fields as columns and the whole
// order as JSON. Only ever written; bound parameters only, never SQL text.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "model/order.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace qmx::gui {

inline constexpr int ORDERS_DB_BUSY_TIMEOUT_MS = 5000;

class OrdersDb {
public:
    // Creates the folder, opens the file, turns WAL on and makes the table;
    // the error is the failing step's message.
    static std::expected<OrdersDb, std::string> open(const std::filesystem::path& path);

    OrdersDb(OrdersDb&&) noexcept;
    OrdersDb& operator=(OrdersDb&&) noexcept;
    ~OrdersDb();

    // Inserts or replaces one row; the error is SQLite's text.
    std::expected<void, std::string> insert(const std::string& account_id, const Order& order);

private:
    OrdersDb() = default;
    std::expected<void, std::string> prepare_insert();

    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;  // prepared on first use, kept for the connection
};

}  // namespace qmx::gui
