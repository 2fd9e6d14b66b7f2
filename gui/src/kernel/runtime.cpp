/*
 * Runs queued jobs on detached threads and starts coroutine tasks on top of them. Each pool guards
 * its queue and thread counts with one mutex and releases it while a job runs, so a job may itself
 * post more work. A spawned task first moves to a worker through schedule(), while start_here
 * begins it on the caller's thread. Exceptions that escape a job or a root task are logged and go
 * no further.
 */
#include "kernel/runtime.hpp"

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include "base/debug_switch.hpp"

namespace qmx::gui {

std::string describe_escaped(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return std::string("task failed: ") + ex.what();
    } catch (...) {
        return "task failed with an unknown exception";
    }
}

namespace {

// Every thread entry ends here if a job let something escape.
void run_guarded(Job& job) {
    try {
        job();
    } catch (...) {
        log_line("[runtime] " + describe_escaped(std::current_exception()));
    }
}

std::size_t workers_for_this_machine() {
    unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency() may return 0 when the count is unknown: 0 gives 2 workers, 6 gives 6,
    // 32 gives 8.
    return std::clamp<std::size_t>(n, 2, 8);
}

}  // namespace

WorkerPool::WorkerPool(std::size_t threads) : threads_(threads) {
    std::lock_guard lock(mutex_);
    start_missing();
}

void WorkerPool::start_missing() {
    while (running_ < threads_) {
        try {
            std::thread([this] { run(); }).detach();
        } catch (const std::system_error&) {
            return;  // the next post tries again
        }
        // Counted only once started; the new thread's run() waits for mutex_, which the caller
        // still holds.
        ++running_;
    }
}

bool WorkerPool::post(Job job) {
    {
        std::lock_guard lock(mutex_);
        if (running_ < threads_) start_missing();
        if (running_ == 0) return false;
        jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
    return true;
}

void WorkerPool::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [&] { return !jobs_.empty(); });
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        run_guarded(job);
    }
}

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive)
    : max_threads_(max_threads), keep_alive_(keep_alive) {}

bool BlockingPool::submit(Job job) {
    std::unique_lock lock(mutex_);
    jobs_.push_back(std::move(job));
    // idle_ still counts threads that were notified but have not woken, so it is compared with the
    // whole queue: with one idle thread and one job already queued, a second job makes 1 >= 2
    // false.
    if (idle_ >= jobs_.size() || threads_ >= max_threads_) {
        lock.unlock();
        ready_.notify_one();
        return true;
    }
    // Every waiting thread has a job already: this one needs a new thread.
    ++threads_;
    try {
        std::thread([this] { run(); }).detach();
    } catch (const std::system_error&) {
        --threads_;
        // The lock has been held since the push, so the last job is still this one.
        jobs_.pop_back();
        return false;
    }
    return true;
}

void BlockingPool::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        bool got = ready_.wait_for(lock, keep_alive_, [&] { return !jobs_.empty(); });
        --idle_;
        // Timed out with the queue empty; both counts drop under the same lock, so submit never
        // counts on a leaving thread.
        if (!got) {
            --threads_;
            return;
        }
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        run_guarded(job);
        job = nullptr;  // release what the job held before waiting again
        lock.lock();
    }
}

Runtime::Runtime() : Runtime(workers_for_this_machine(), BLOCKING_POOL_MAX_THREADS, BLOCKING_THREAD_KEEP_ALIVE) {}

Runtime::Runtime(std::size_t workers, std::size_t max_blocking_threads, std::chrono::milliseconds keep_alive)
    : workers_(workers), blocking_(max_blocking_threads, keep_alive) {}

Runtime& Runtime::shared() {
    static Runtime* rt = new Runtime();
    return *rt;
}

namespace {
// The task lives in this frame until it ends; if schedule() throws, it is destroyed without its
// body having begun.
Detached run_root(Runtime& rt, Task<void> task) {
    try {
        co_await rt.schedule();
        co_await task;
    } catch (...) {
        log_line("[runtime] " + describe_escaped(std::current_exception()));
    }
}
}  // namespace

void Runtime::spawn(Task<void> task) { run_root(*this, std::move(task)); }

namespace {

// The runtime whose start_here task this thread is running, if any.
thread_local const Runtime* running_here_for = nullptr;

Detached run_here(Task<void> task) {
    try {
        co_await task;
    } catch (...) {
        log_line("[runtime] " + describe_escaped(std::current_exception()));
    }
}

}  // namespace

void Runtime::start_here(Task<void> task) {
    // Restores the previous value on exit, so a task that starts another one here still finds
    // running_here() true afterwards.
    struct Here {
        const Runtime* outer;
        ~Here() { running_here_for = outer; }
    } here{std::exchange(running_here_for, this)};
    // Returns at the task's first wait; from there a worker resumes it.
    run_here(std::move(task));
}

bool Runtime::running_here() const { return running_here_for == this; }

}  // namespace qmx::gui
