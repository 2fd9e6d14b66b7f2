// What the session tests hold and read back: a gate for a hook, the end of
// the session's journal, and the statuses an order has in orders.db.
#pragma once

#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "journal/journal_test_support.hpp"

namespace qmx::gui::testing {

// Holds the first call after arm() until release() (at most 20 s, so a
// failed test cannot hang); says when it is held.
class Hold {
public:
    static std::function<void()> hook(const std::shared_ptr<Hold>& h) {
        return [h] {
            if (h->armed_.exchange(false)) {
                h->reached_.set_value();
                h->go_.wait_for(std::chrono::seconds(20));
            }
        };
    }
    void arm() { armed_ = true; }
    bool wait_held() { return reached_.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready; }
    void release() { released_.set_value(); }

private:
    std::atomic<bool> armed_{false};
    std::promise<void> reached_, released_;
    std::shared_future<void> go_ = released_.get_future().share();
};

// Waits (up to 10 s) until no more journal threads run than before the
// session: a journal ends only once it has written what it was sent.
inline bool journals_ended(int threads_before) {
    for (int i = 0; i < 1000; ++i) {
        if (threads_named("order-logger") <= threads_before) return true;
        usleep(10'000);
    }
    return false;
}

// The statuses written for one order, in the order written.
inline std::vector<std::string> journalled_statuses(const std::filesystem::path& db_path, const std::string& order_id) {
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT raw_json FROM orders WHERE order_id = ? ORDER BY id", -1, &st, nullptr) ==
            SQLITE_OK) {
            sqlite3_bind_text(st, 1, order_id.c_str(), -1, SQLITE_TRANSIENT);
            while (sqlite3_step(st) == SQLITE_ROW) {
                auto row = nlohmann::json::parse(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
                out.push_back(row.value("status", ""));
            }
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

}  // namespace qmx::gui::testing
