// A state and a session move and copy as values.
#include "model/app_state.hpp"
#include "model/broker.hpp"

#include <gtest/gtest.h>

TEST(ModelHeaders, StateAndSessionAreMovable) {
    qmx::AppState a;
    qmx::AppState b = a;
    EXPECT_EQ(a, b);
    qmx::BrokerSession s{std::move(b), nullptr, {}};
    qmx::BrokerSession t = std::move(s);
    EXPECT_FALSE(t.start_events);
}
