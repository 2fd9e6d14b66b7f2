#include "kernel/runtime.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "testing/no_new_threads.hpp"

namespace qmx::gui {
namespace {

Task<int> add_on_blocking(Runtime& rt, int a, int b) {
    auto add = [a, b] { return a + b; };
    auto r = co_await rt.blocking(std::move(add));
    co_return r.value_or(-1);
}

Task<void> collect(Runtime& rt, std::promise<std::pair<int, std::thread::id>>& out, std::thread::id blocking_id) {
    (void)blocking_id;
    int v = co_await add_on_blocking(rt, 2, 3);
    out.set_value({v, std::this_thread::get_id()});
}

// A task resumes on a worker thread with the blocking call's value.
TEST(Runtime, BlockingResultReachesTheTask) {
    auto& rt = Runtime::shared();
    std::promise<std::pair<int, std::thread::id>> got;
    auto fut = got.get_future();
    rt.spawn(collect(rt, got, {}));
    auto [value, id] = fut.get();
    EXPECT_EQ(value, 5);
    EXPECT_NE(id, std::this_thread::get_id());
}

Task<void> throwing(Runtime& rt, std::promise<std::string>& out) {
    auto boom = []() -> int { throw std::runtime_error("boom"); };
    auto r = co_await rt.blocking(std::move(boom));
    out.set_value(r ? std::string("ok") : r.error());
}

// An exception escaping a blocking task is its join failure, not a crash.
TEST(Runtime, EscapedExceptionIsAJoinFailure) {
    auto& rt = Runtime::shared();
    std::promise<std::string> got;
    auto fut = got.get_future();
    rt.spawn(throwing(rt, got));
    EXPECT_EQ(fut.get(), "task failed: boom");
}

// Where every blocking call waits until all of them run at once.
struct AllAtOnce {
    explicit AllAtOnce(int n) : expected(n) {}
    // 1 once all arrived; 0 when they never did within the bound.
    int arrive() {
        std::unique_lock lock(mutex);
        ++arrived;
        all.notify_all();
        return all.wait_for(lock, std::chrono::seconds(10), [&] { return arrived >= expected; }) ? 1 : 0;
    }
    const int expected;
    std::mutex mutex;
    std::condition_variable all;
    int arrived = 0;  // guarded by mutex
};

Task<void> wait_for_all(Runtime& rt, std::shared_ptr<AllAtOnce> meeting, std::promise<int>& done) {
    auto meet = [meeting] { return meeting->arrive(); };
    auto r = co_await rt.blocking(std::move(meet));
    done.set_value(r.value_or(-1));
}

// Blocking calls that wait on each other never starve: the pool grows past
// the worker count, so all of them run at the same time.
TEST(Runtime, BlockingPoolGrowsBeyondWorkers) {
    auto& rt = Runtime::shared();
    constexpr int n = 32;
    auto meeting = std::make_shared<AllAtOnce>(n);
    std::vector<std::promise<int>> done(n);
    for (int i = 0; i < n; ++i) rt.spawn(wait_for_all(rt, meeting, done[i]));
    // Every task is parked on the blocking pool while the workers stay free.
    std::promise<int> quick;
    auto q = quick.get_future();
    ASSERT_TRUE(rt.post([&] { quick.set_value(7); }));
    EXPECT_EQ(q.get(), 7);
    for (auto& d : done) EXPECT_EQ(d.get_future().get(), 1);
}

Task<void> move_to_worker(Runtime& rt, std::string& seen) {
    try {
        co_await rt.schedule();
        seen = "on a worker";
    } catch (const NoWorkerThread& e) {
        seen = e.what();
    }
}

// A runtime made while no thread can start: a task that must move to a
// worker learns at once, where it runs, that there is none; the workers
// start once threads can.
TEST(Runtime, WorkersThatCouldNotStartStartLater) {
    static std::vector<Runtime*> kept;  // runtimes are never destroyed
    std::string seen;
    {
        test::NoNewThreads no_threads;
        ASSERT_TRUE(no_threads.holds());
        kept.push_back(new Runtime(2, 8, std::chrono::seconds(1)));
        kept.back()->start_here(move_to_worker(*kept.back(), seen));
        EXPECT_EQ(seen, "no worker thread could be started");
        EXPECT_FALSE(kept.back()->post([] {}));
    }
    std::promise<std::thread::id> ran;
    auto on = ran.get_future();
    ASSERT_TRUE(kept.back()->post([&] { ran.set_value(std::this_thread::get_id()); }));
    ASSERT_EQ(on.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_NE(on.get(), std::this_thread::get_id());
}

}  // namespace
}  // namespace qmx::gui
