/*
 * Drives the queue on a private GMainContext that the test thread iterates by hand, so no running
 * main loop is needed. One test compares each poster's order and the running thread; the other
 * closes the queue while a job waits.
 */
#include "shell/main_thread_queue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace qmx::gui {
namespace {

// Runs the context's loop until `done` or the bound passes.
template <class F>
bool pump_until(GMainContext* ctx, F done, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Does not block when nothing is ready, so the deadline is checked again on the next turn.
        g_main_context_iteration(ctx, FALSE);
        std::this_thread::yield();
    }
    return true;
}

// Answers and events share the queue: what one thread posts runs in its
// order, on the loop's thread.
TEST(MainThreadQueue, RunsEachThreadsJobsInOrderOnTheLoopThread) {
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    auto queue = MainThreadQueue::create(ctx);
    constexpr int THREADS = 4, JOBS = 500;
    // Needs no lock: the posters only capture a reference, and the jobs that write to it run on
    // the loop's thread.
    std::vector<std::vector<int>> seen(THREADS);
    bool wrong_thread = false;
    auto loop_thread = std::this_thread::get_id();
    std::vector<std::thread> posters;
    for (int t = 0; t < THREADS; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < JOBS; ++i) {
                queue->post([&, t, i] {
                    wrong_thread = wrong_thread || std::this_thread::get_id() != loop_thread;
                    seen[t].push_back(i);
                });
            }
        });
    }
    // Nothing iterates the context before this join, so 4 * 500 = 2000 jobs are waiting behind a
    // single source when pumping starts.
    for (auto& p : posters) p.join();
    EXPECT_TRUE(pump_until(ctx, [&] {
        for (auto& s : seen) {
            if (s.size() != JOBS) return false;
        }
        return true;
    }));
    EXPECT_FALSE(wrong_thread);
    for (auto& s : seen) {
        for (int i = 0; i < JOBS; ++i) ASSERT_EQ(s[i], i);
    }
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
}

TEST(MainThreadQueue, ClosedQueueDropsJobsUnrun) {
    GMainContext* ctx = g_main_context_new();
    auto queue = MainThreadQueue::create(ctx);
    int ran = 0;
    queue->post([&] { ++ran; });
    queue->close();
    queue->post([&] { ++ran; });
    // The source attached by the first post still fires after close() and finds an empty batch;
    // ten passes give it room to do so.
    for (int i = 0; i < 10; ++i) g_main_context_iteration(ctx, FALSE);
    EXPECT_EQ(ran, 0);
    g_main_context_unref(ctx);
}

}  // namespace
}  // namespace qmx::gui
