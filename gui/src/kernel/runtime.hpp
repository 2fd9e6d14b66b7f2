// The command layer's task runtime: a small worker pool where command tasks
// run (they never wait there for long) and a separate, growing blocking pool
// for broker calls, session opening, refresh snapshots and event pumps.
#pragma once

#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "kernel/task.hpp"

namespace qmx::gui {

using Job = std::move_only_function<void()>;

// What a blocking task answers: its value, or the runtime's description of
// why it did not end normally (shown as "Task join error: {}").
template <class T>
using Joined = std::expected<T, std::string>;

// The description of an exception that escaped a blocking task.
std::string describe_escaped(std::exception_ptr e);

// Threads that run for the life of the process. Those that cannot be started
// at first are started by later posts.
class WorkerPool {
public:
    explicit WorkerPool(std::size_t threads);
    // False when no worker runs and none could be started; the job is dropped.
    [[nodiscard]] bool post(Job job);
    std::size_t size() const { return threads_; }

private:
    void run();
    // With mutex_ held.
    void start_missing();
    const std::size_t threads_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Job> jobs_;     // guarded by mutex_
    std::size_t running_ = 0;  // guarded by mutex_
};

class BlockingPool {
public:
    BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive);
    // False when no waiting thread can take the job and no new one could be
    // started: the job is dropped, never left to wait for a busy thread,
    // which may be busy for a whole session.
    [[nodiscard]] bool submit(Job job);

private:
    void run();
    const std::size_t max_threads_;
    const std::chrono::milliseconds keep_alive_;
    std::mutex mutex_;
    std::condition_variable ready_;
    // guarded by mutex_
    std::deque<Job> jobs_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
};

inline constexpr std::size_t BLOCKING_POOL_MAX_THREADS = 512;
inline constexpr std::chrono::milliseconds BLOCKING_THREAD_KEEP_ALIVE{10'000};

// What a task meets that must continue on a worker when none can be started.
struct NoWorkerThread : std::runtime_error {
    NoWorkerThread() : std::runtime_error("no worker thread could be started") {}
};

class Runtime {
public:
    Runtime();
    // A runtime of its own size; it must never be destroyed (its threads
    // are detached), as shared() never is.
    Runtime(std::size_t workers, std::size_t max_blocking_threads, std::chrono::milliseconds keep_alive);
    // The process's runtime; never destroyed, so its detached threads never
    // outlive it.
    static Runtime& shared();

    [[nodiscard]] bool post(Job job) { return workers_.post(std::move(job)); }
    std::size_t worker_count() const { return workers_.size(); }
    [[nodiscard]] bool run_blocking(Job job) { return blocking_.submit(std::move(job)); }

    // co_await rt.schedule(): continue on a worker thread; throws
    // NoWorkerThread, on the awaiting thread, when there is none.
    auto schedule() {
        struct Awaiter {
            Runtime& rt;
            bool no_worker = false;
            bool await_ready() const noexcept { return false; }
            bool await_suspend(std::coroutine_handle<> h) {
                // Once posted, the job may already have resumed the frame: no_worker
                // is written only when it never will.
                if (rt.post([h] { h.resume(); })) return true;
                no_worker = true;
                return false;
            }
            void await_resume() const {
                if (no_worker) throw NoWorkerThread();
            }
        };
        return Awaiter{*this};
    }

    // co_await rt.blocking(std::move(fn)): runs fn on the blocking pool and
    // continues on a worker thread with Joined<result of fn>. Name the lambda
    // first: g++ 12 destroys a closure written inside a co_await expression
    // twice.
    template <class F>
    auto blocking(F fn) {
        using R = std::invoke_result_t<F&>;
        struct Awaiter {
            Runtime& rt;
            F fn;
            Joined<R> result = std::unexpected(std::string("task never ran"));

            bool await_ready() const noexcept { return false; }
            bool await_suspend(std::coroutine_handle<> h) {
                // Nothing here touches the frame once the job may have resumed it.
                bool started = rt.run_blocking([this, h] {
                    try {
                        if constexpr (std::is_void_v<R>) {
                            fn();
                            result = {};
                        } else {
                            result = fn();
                        }
                    } catch (...) {
                        result = std::unexpected(describe_escaped(std::current_exception()));
                    }
                    // Without a worker the task goes on here rather than never.
                    if (!rt.post([h] { h.resume(); })) h.resume();
                });
                // The job never ran: the task goes on at once with the failure.
                if (!started) result = std::unexpected(std::string("no blocking thread could be started"));
                return started;
            }
            Joined<R> await_resume() { return std::move(result); }
        };
        return Awaiter{*this, std::move(fn)};
    }

    // Starts a task on a worker thread without waiting for it.
    void spawn(Task<void> task);
    // Runs a task on the calling thread until it first waits, then on workers
    // as spawn does: an order reaches the broker without waiting for a free
    // worker. The task must not block before that wait; running_here() tells
    // it where it is.
    void start_here(Task<void> task);
    // True while the calling thread runs the start of a start_here task.
    bool running_here() const;

private:
    WorkerPool workers_;
    BlockingPool blocking_;
};

}  // namespace qmx::gui
