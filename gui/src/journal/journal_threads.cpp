/*
 * Keeps one entry per logger thread under a single mutex and wakes waiters on each report or
 * departure. A thread joins, reports under its id and leaves; an exit waits until the map is empty
 * or writing stalls.
 */
#include "journal/journal_threads.hpp"

namespace qmx::gui {

JournalThreads::Id JournalThreads::join() {
    std::lock_guard lock(mutex_);
    Id id = ++next_id_;
    threads_.emplace(id, Entry{});
    return id;
}

void JournalThreads::leave(Id id) {
    {
        std::lock_guard lock(mutex_);
        threads_.erase(id);
    }
    changed_.notify_all();
}

void JournalThreads::report(Id id, std::size_t batches_left, bool failing, bool wrote) {
    {
        std::lock_guard lock(mutex_);
        auto it = threads_.find(id);
        // A report for an id that has left is dropped, so it cannot put back an entry that
        // wait_for_all would wait on.
        if (it == threads_.end()) return;
        it->second = Entry{batches_left, failing};
        if (wrote) ++written_;
    }
    changed_.notify_all();
}

std::size_t JournalThreads::wait_for_all(std::chrono::milliseconds stall) {
    std::unique_lock lock(mutex_);
    auto seen = written_;
    auto deadline = std::chrono::steady_clock::now() + stall;
    while (!threads_.empty()) {
        // Only a new written batch moves the deadline; failing reports and departures wake the
        // loop but leave it. A batch written just as the time runs out still earns another full
        // stall.
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && written_ == seen) {
            std::size_t left = 0;
            for (const auto& [id, entry] : threads_) left += entry.batches_left;
            return left;
        }
        if (written_ != seen) {
            seen = written_;
            deadline = std::chrono::steady_clock::now() + stall;
        }
    }
    return 0;
}

JournalThreads::Totals JournalThreads::totals() {
    std::lock_guard lock(mutex_);
    Totals t;
    t.threads = threads_.size();
    for (const auto& [id, entry] : threads_) {
        t.batches_left += entry.batches_left;
        if (entry.failing) ++t.failing;
    }
    return t;
}

JournalThreads& journal_threads() {
    static auto* threads = new JournalThreads();
    return *threads;
}

}  // namespace qmx::gui
