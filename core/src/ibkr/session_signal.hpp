// What the IBKR session tells its worker threads: the shutdown flag, which
// disconnect sets once and never resets, the end of the TWS connection, and
// account switches. Threads that wait on it wake at once for any of them,
// instead of finishing a sleep.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace qmx::ibkr {

class SessionSignal {
public:
    void set_shutdown() {
        shutdown_.store(true);
        std::lock_guard lock(mutex_);
        changed_.notify_all();
    }
    bool shutdown() const { return shutdown_.load(); }

    // The connection has ended, however it ended: the session is over.
    void set_lost() {
        lost_.store(true);
        std::lock_guard lock(mutex_);
        changed_.notify_all();
    }
    bool lost() const { return lost_.load(); }
    // Shut down or lost: either way no thread has anything left to do.
    bool over() const { return shutdown_.load() || lost_.load(); }

    void account_switched() {
        std::lock_guard lock(mutex_);
        ++switches_;
        changed_.notify_all();
    }
    uint64_t switches() const {
        std::lock_guard lock(mutex_);
        return switches_;
    }

    // Waits until shutdown, the connection's end, a switch beyond `seen`, or the time-out.
    void wait(std::chrono::milliseconds timeout, uint64_t seen) const {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, timeout, [&] { return over() || switches_ != seen; });
    }

private:
    std::atomic<bool> shutdown_{false};
    std::atomic<bool> lost_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    uint64_t switches_ = 0;  // guarded by mutex_
};

}  // namespace qmx::ibkr
