/*
 * Pins the default bindings and the exact JSON text the page receives, so a changed default, key
 * order or number format fails here.
 */
#include "config/hotkeys.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace qmx {
namespace {

TEST(Hotkeys, SixDefaultsInTheirFixedOrder) {
    // Compares through the defaulted operator== of HotkeyBinding, so order, count and every field
    // matter; 0.05 can be compared exactly because both sides use the same literal.
    EXPECT_EQ(default_hotkeys(), (std::vector<HotkeyBinding>{
                                     {"Shift+!", "limit_buy", 1.0, std::nullopt},
                                     {"Shift+@", "limit_buy", 2.0, std::nullopt},
                                     {"Alt+1", "limit_sell", 1.0, 0.05},
                                     {"Alt+2", "limit_sell", 2.0, 0.05},
                                     {"Shift+C", "close_half", std::nullopt, std::nullopt},
                                     {"Shift+X", "close_position", std::nullopt, std::nullopt},
                                 }));
}

// The page always gets all four keys; what is absent or not finite is null.
TEST(Hotkeys, PageJsonKeepsOrderAndWritesNulls) {
    // One binding with finite numbers, one with absent ones, and one with infinity and NaN, for
    // which JSON has no literal.
    std::vector<HotkeyBinding> list = {
        {"Alt+1", "limit_sell", 1.0, 0.05},
        {"Shift+C", "close_half", std::nullopt, std::nullopt},
        {"K", "a", std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()},
    };
    // Whole numbers keep their decimal point: 1.0 is written as 1.0, not 1.
    EXPECT_EQ(hotkeys_json(list), R"([{"key":"Alt+1","action":"limit_sell","quantity":1.0,"price_offset":0.05},)"
                                  R"({"key":"Shift+C","action":"close_half","quantity":null,"price_offset":null},)"
                                  R"({"key":"K","action":"a","quantity":null,"price_offset":null}])");
    EXPECT_EQ(hotkeys_json({}), "[]");
}

}  // namespace
}  // namespace qmx
