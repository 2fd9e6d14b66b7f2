// Every order-logger thread of the process, so that the process can wait at
// its end until each has written what it was given.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

namespace qmx::gui {

class JournalThreads {
public:
    using Id = std::uint64_t;

    // A thread joins as it starts and leaves once its database is closed.
    Id join();
    void leave(Id id);
    // What the thread still holds, after each change; `wrote` counts a written batch.
    void report(Id id, std::size_t batches_left, bool failing, bool wrote);

    // Blocks until every thread has left. Gives up once no thread has written
    // a batch for `stall`, answering the batches still left (0 when all left).
    std::size_t wait_for_all(std::chrono::milliseconds stall);

    struct Totals {
        std::size_t threads = 0;
        std::size_t batches_left = 0;
        std::size_t failing = 0;
    };
    Totals totals();

private:
    struct Entry {
        std::size_t batches_left = 0;
        bool failing = false;
    };
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<Id, Entry> threads_;  // guarded by mutex_
    Id next_id_ = 0;               // guarded by mutex_
    std::uint64_t written_ = 0;    // guarded by mutex_
};

// The process's one set; never destroyed, so a late thread never meets a dead one.
JournalThreads& journal_threads();

}  // namespace qmx::gui
