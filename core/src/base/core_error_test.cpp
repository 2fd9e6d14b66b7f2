/*
 * Pins the exact wording for every error kind, so a changed prefix or a changed debug form of the
 * paper flag fails here.
 */
#include "base/core_error.hpp"

#include <gtest/gtest.h>

using namespace qmx;

TEST(CoreError, DisplayTexts) {
    // An absent paper flag and a known false one must stay distinguishable in the message: nullopt
    // prints as None, false as Some(false).
    EXPECT_EQ(CoreError::live_account_guard("U1", std::nullopt).display(),
              "live account guard: account U1 is not a paper account (paperMoney=None). Set allow_live = true to "
              "trade on live accounts.");
    EXPECT_EQ(CoreError::live_account_guard("A", false).display(),
              "live account guard: account A is not a paper account (paperMoney=Some(false)). Set allow_live = true "
              "to trade on live accounts.");
    EXPECT_EQ(CoreError::http("Short locate not supported").display(), "HTTP error: Short locate not supported");
    EXPECT_EQ(CoreError::config("x").display(), "config error: x");
    EXPECT_EQ(CoreError::login("x").display(), "login failed: x");
    EXPECT_EQ(CoreError::websocket("x").display(), "WebSocket error: x");
    EXPECT_EQ(CoreError::json("x").display(), "JSON error: x");
    EXPECT_EQ(CoreError::io("x").display(), "IO error: x");
}
