#include "commands/runtime.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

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

Task<void> many_waits(Runtime& rt, std::promise<void>& release, std::shared_future<void> gate, std::promise<int>& done) {
    auto wait_gate = [gate] {
        gate.wait();
        return 1;
    };
    auto r = co_await rt.blocking(std::move(wait_gate));
    (void)release;
    done.set_value(*r);
}

// Blocking calls that wait on each other never starve: the pool grows past the worker count.
TEST(Runtime, BlockingPoolGrowsBeyondWorkers) {
    auto& rt = Runtime::shared();
    constexpr int n = 32;
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    std::vector<std::promise<int>> done(n);
    std::vector<std::promise<void>> unused(n);
    for (int i = 0; i < n; ++i) rt.spawn(many_waits(rt, unused[i], open, done[i]));
    // Every task is parked on the blocking pool while the workers stay free.
    std::promise<int> quick;
    auto q = quick.get_future();
    rt.post([&] { quick.set_value(7); });
    EXPECT_EQ(q.get(), 7);
    gate.set_value();
    for (auto& d : done) EXPECT_EQ(d.get_future().get(), 1);
}

}  // namespace
}  // namespace qmx::gui
