// What the session tests hold and read back: a gate for a hook, the end of
// the session's journal, and what orders.db holds.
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
#include "journal/journal_threads.hpp"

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

// Waits until every journal of the process has ended (giving up after 10 s
// without progress): a journal ends only once it has written what it was
// sent. Counting threads would not do: an earlier test's journal may still
// be ending when the session starts.
inline bool journals_ended() { return journal_threads().wait_for_all(std::chrono::seconds(10)) == 0; }

// The rows written, in the order written, each as "order_id status"; with
// an order id, only that order's statuses.
inline std::vector<std::string> journalled(const std::filesystem::path& db_path, const std::string& order_id = {}) {
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        const char* sql = "SELECT order_id, raw_json FROM orders ORDER BY id";
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW) {
                std::string id = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
                auto row = nlohmann::json::parse(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
                std::string status = row.value("status", "");
                if (order_id.empty())
                    out.push_back(id + " " + status);
                else if (id == order_id)
                    out.push_back(status);
            }
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

}  // namespace qmx::gui::testing
