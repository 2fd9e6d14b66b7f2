// No heap block the login releases still holds the password: from the
// credential store's answer to the body handed to libcurl, every copy is
// wiped. This binary's operator delete looks into each block released on a
// watched thread.
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "dxtrade/connect.hpp"
#include "dxtrade/dxtrade_test_support.hpp"
#include "testing/fake_dxtrade/dxtrade_script.hpp"
#include "testing/fake_dxtrade/fake_server.hpp"

namespace {

// Set only by the test below, on its own thread; the fake server's threads,
// which receive the password, are not watched.
thread_local bool watched = false;
std::string_view needle;
std::atomic<int> blocks_with_needle{0};

void look_into(void* p) {
    if (!watched || !p || needle.empty()) return;
    size_t size = malloc_usable_size(p);
    if (memmem(p, size, needle.data(), needle.size())) blocks_with_needle.fetch_add(1);
}

void* allocate(size_t size) {
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

void release(void* p) {
    look_into(p);
    std::free(p);
}

}  // namespace

void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

namespace qmx {
namespace {

using namespace qmx::fake;

// Watches the blocks this thread releases for one text while alive.
class ReleasedBlocks {
public:
    explicit ReleasedBlocks(std::string_view text) {
        needle = text;
        blocks_with_needle = 0;
        watched = true;
    }
    ~ReleasedBlocks() { watched = false; }
    int with_text() const { return blocks_with_needle.load(); }
};

TEST(PasswordWipe, NoReleasedBlockOfTheLoginHoldsThePassword) {
    // Long enough to live on the heap, and nothing JSON would escape.
    const std::string password = "pw-5e1f0c9a-never-left-behind-in-freed-memory";
    test::ScopedLogin login("trader", password);
    FakeDxTrade server;
    serve_paper_session(server, "ACC1");

    {
        // The watch sees a copy that is released unwiped.
        ReleasedBlocks blocks(password);
        { std::string copy = password + " "; }
        EXPECT_GE(blocks.with_text(), 1);
    }

    int found = 0;
    {
        ReleasedBlocks blocks(password);
        auto session = dxtrade_connect(test::config_for(server.base_url(), "ACC1"), test::fast_timings());
        ASSERT_TRUE(session.has_value()) << session.error().display();
        found = blocks.with_text();
    }
    EXPECT_EQ(found, 0);
    auto logins = server.requests_to("POST", "/api/auth/login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_NE(logins[0].body.find(password), std::string::npos);
}

}  // namespace
}  // namespace qmx
