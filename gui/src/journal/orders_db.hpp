// orders.db: one row per order version, main fields as columns and the whole
// order as JSON. Only ever written; bound parameters only, never SQL text.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/order.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace qmx::gui {

inline constexpr int ORDERS_DB_BUSY_TIMEOUT_MS = 5000;

// Called with each new connection before it is used (tests limit its size).
using OrdersDbOpened = std::function<void(sqlite3*)>;

class OrdersDb {
public:
    // Creates the folder, opens the file, turns WAL on and makes the table;
    // the error is the failing step's message. Links on the way to the
    // folder are followed; one at the file or at its -wal or -shm is refused.
    static std::expected<OrdersDb, std::string> open(const std::filesystem::path& path,
                                                     const OrdersDbOpened& opened = {});

    OrdersDb(OrdersDb&&) noexcept;
    OrdersDb& operator=(OrdersDb&&) noexcept;
    ~OrdersDb();

    // Writes one batch in one transaction: all of it or, on an error, none
    // of it. An order SQLite refuses for itself (a constraint) can never be
    // written: it is left out and its error added to `refused`.
    std::expected<void, std::string> write_batch(const std::string& account_id, const std::vector<Order>& orders,
                                                 std::vector<std::string>& refused);

    // The last batch failed on a full disk.
    bool full() const { return full_; }
    // The last batch failed because another connection holds the database.
    bool held_elsewhere() const { return held_elsewhere_; }
    // Gives the write-ahead log's room back to the disk; best effort.
    void reclaim();

private:
    struct Failure {
        int code;
        std::string text;
    };
    OrdersDb() = default;
    std::expected<void, Failure> insert(const std::string& account_id, const Order& order);
    std::expected<void, Failure> run(sqlite3_stmt*& statement, const char* sql);
    // Ends a failed batch's transaction.
    std::unexpected<std::string> abandon(const Failure& f);
    Failure failure(int code) const;

    sqlite3* db_ = nullptr;
    // Prepared on first use and kept for the connection.
    sqlite3_stmt* insert_ = nullptr;
    sqlite3_stmt* begin_ = nullptr;
    sqlite3_stmt* commit_ = nullptr;
    bool full_ = false;
    bool held_elsewhere_ = false;
};

}  // namespace qmx::gui
