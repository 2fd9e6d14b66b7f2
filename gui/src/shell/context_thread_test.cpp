#include "shell/context_thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

namespace qmx::gui {
namespace {

// The context is built on its own thread with the large stack, and a
// failure there is reported back rather than killing the process.
TEST(ContextThread, RunsWithTheRequestedStackAndName) {
    std::size_t stack = 0;
    char name[16] = {};
    auto r = run_on_own_thread("app-context", CONTEXT_THREAD_STACK, [&] {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        pthread_getname_np(pthread_self(), name, sizeof name);
    });
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, ThreadOutcome::Finished);
    EXPECT_GE(stack, CONTEXT_THREAD_STACK);
    EXPECT_STREQ(name, "app-context");
}

TEST(ContextThread, AnEscapingExceptionIsReportedAsAPanic) {
    std::string text;
    auto r = run_on_own_thread(
        "app-context", CONTEXT_THREAD_STACK, [] { throw std::runtime_error("bad table"); }, &text);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, ThreadOutcome::Panicked);
    EXPECT_EQ(text, "bad table");
}

TEST(ContextThread, AnImpossibleStackIsASystemError) {
    auto r = run_on_own_thread("app-context", 1, [] {});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("os error"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace qmx::gui
