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
#include <string>
#include <type_traits>
#include <utility>

#include "commands/task.hpp"

namespace qmx::gui {

using Job = std::move_only_function<void()>;

// What a blocking task answers: its value, or the runtime's description of
// why it did not end normally (shown as "Task join error: {}").
template <class T>
using Joined = std::expected<T, std::string>;

// The description of an exception that escaped a blocking task.
std::string describe_escaped(std::exception_ptr e);

class WorkerPool {
public:
    explicit WorkerPool(std::size_t threads);
    void post(Job job);
    std::size_t size() const { return threads_; }

private:
    void run();
    const std::size_t threads_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Job> jobs_;  // guarded by mutex_
};

class BlockingPool {
public:
    BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive);
    // False when no thread exists and none could be started; the job is dropped.
    bool submit(Job job);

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

class Runtime {
public:
    Runtime();
    // The process's runtime; never destroyed, so its detached threads never
    // outlive it.
    static Runtime& shared();

    void post(Job job) { workers_.post(std::move(job)); }
    std::size_t worker_count() const { return workers_.size(); }
    bool run_blocking(Job job) { return blocking_.submit(std::move(job)); }

    // co_await rt.schedule(): continue on a worker thread.
    auto schedule() {
        struct Awaiter {
            Runtime& rt;
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<> h) {
                rt.post([h] { h.resume(); });
            }
            void await_resume() const noexcept {}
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
            void await_suspend(std::coroutine_handle<> h) {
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
                    rt.post([h] { h.resume(); });
                });
                if (!started) {
                    result = std::unexpected(std::string("no blocking thread could be started"));
                    rt.post([h] { h.resume(); });
                }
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
