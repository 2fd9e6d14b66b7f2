/*
 * Pins the message down to the last byte, including an empty settings map, key order and escaping.
 */
#include "dxtrade/ws/user_settings_message.hpp"

#include <gtest/gtest.h>

namespace qmx {
namespace {

TEST(UserSettingsMessage, ExactText) {
    EXPECT_EQ(user_settings_message({{"K", "V"}}), R"({"body":{"settings":{"K":"V"}},"type":"SAVE_USER_SETTINGS"})");
    EXPECT_EQ(user_settings_message({}), R"({"body":{"settings":{}},"type":"SAVE_USER_SETTINGS"})");
}

TEST(UserSettingsMessage, KeysInByteOrderAndEscaped) {
    // The keys are given out of order; upper case sorts before lower case, and é passes through
    // unescaped.
    TextMap settings{{"b", "2"}, {"DEFAULT_ORDER_ROUTE_A1 STOCK", "ROUTE \"X\"\\\n"}, {"a", "é"}, {"Z", "1"}};
    EXPECT_EQ(user_settings_message(settings),
              "{\"body\":{\"settings\":{\"DEFAULT_ORDER_ROUTE_A1 STOCK\":\"ROUTE \\\"X\\\"\\\\\\n\",\"Z\":\"1\","
              "\"a\":\"é\",\"b\":\"2\"}},\"type\":\"SAVE_USER_SETTINGS\"}");
}

}  // namespace
}  // namespace qmx
