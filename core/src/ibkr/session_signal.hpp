// What the IBKR session tells its worker threads: the shutdown flag, which
// disconnect sets once and never resets, and account switches. Threads that
// wait on it wake at once for either, instead of finishing a sleep.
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

    void account_switched() {
        std::lock_guard lock(mutex_);
        ++switches_;
        changed_.notify_all();
    }
    uint64_t switches() const {
        std::lock_guard lock(mutex_);
        return switches_;
    }

    // Waits until shutdown, a switch beyond `seen`, or the time-out.
    void wait(std::chrono::milliseconds timeout, uint64_t seen) const {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, timeout, [&] { return shutdown_.load() || switches_ != seen; });
    }

private:
    std::atomic<bool> shutdown_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    uint64_t switches_ = 0;  // guarded by mutex_
};

}  // namespace qmx::ibkr
