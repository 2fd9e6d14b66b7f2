#include "base/debug_switch.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

using namespace qmx;

namespace {

// Sets QUILLMEX_DEBUG for one test and puts the old value back.
class DebugVariable {
public:
    DebugVariable() {
        if (const char* v = std::getenv("QUILLMEX_DEBUG")) saved_ = v;
    }
    ~DebugVariable() {
        if (saved_)
            setenv("QUILLMEX_DEBUG", saved_->c_str(), 1);
        else
            unsetenv("QUILLMEX_DEBUG");
    }
    void set(const char* v) { setenv("QUILLMEX_DEBUG", v, 1); }
    void unset() { unsetenv("QUILLMEX_DEBUG"); }

private:
    std::optional<std::string> saved_;
};

}  // namespace

TEST(DebugSwitch, AnyValidValueTurnsItOn) {
    DebugVariable var;
    var.unset();
    EXPECT_FALSE(init_debug_flag());
    var.set("");
    EXPECT_TRUE(init_debug_flag());
    var.set("0");
    EXPECT_TRUE(init_debug_flag());
    var.set("\xff");
    EXPECT_FALSE(init_debug_flag());
}

// An area's answer is fixed at its first check.
TEST(DebugSwitch, CachedAfterFirstCheck) {
    DebugVariable var;
    var.unset();
    DebugSwitch off;
    EXPECT_FALSE(off.enabled());
    var.set("1");
    EXPECT_FALSE(off.enabled());
    DebugSwitch on;
    EXPECT_TRUE(on.enabled());
    var.unset();
    EXPECT_TRUE(on.enabled());
}

// A test forces an area's switch either way, whatever the variable says, and
// hands it back to the variable afterwards; a forced check reads nothing, so
// the variable's answer is the one at the first check that is not forced.
TEST(DebugSwitch, ForcedForTheLifeOfTheGuard) {
    DebugVariable var;
    var.unset();
    DebugSwitch s;
    {
        ForcedDebug on(s, true);
        EXPECT_TRUE(s.enabled());
        var.set("1");
        EXPECT_TRUE(s.enabled());
    }
    EXPECT_TRUE(s.enabled());
    {
        ForcedDebug off(s, false);
        EXPECT_FALSE(s.enabled());
    }
    EXPECT_TRUE(s.enabled());
    var.unset();
    EXPECT_TRUE(s.enabled());
}
