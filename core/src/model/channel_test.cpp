#include "model/channel.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace qmx;
using namespace std::chrono_literals;

// The pump relies on "closed" arriving only after every queued value.
TEST(Channel, DeliversInOrderThenClosesWhenLastSenderGoes) {
    auto [tx, rx] = make_channel<int>();
    auto tx2 = tx;
    tx.send(1);
    tx2.send(2);
    tx.reset();
    tx2.reset();
    EXPECT_EQ(rx.recv(), 1);
    EXPECT_EQ(rx.recv(), 2);
    EXPECT_EQ(rx.recv(), std::nullopt);
}

// A reader thread ends when nobody receives its events any more.
TEST(Channel, SendFailsOnceReceiverIsGone) {
    auto [tx, rx] = make_channel<int>();
    EXPECT_TRUE(tx.send(1));
    rx.reset();
    EXPECT_FALSE(tx.send(2));
    EXPECT_FALSE(tx.connected());
}

TEST(Channel, RecvForTimesOutThenSeesValueFromOtherThread) {
    auto [tx, rx] = make_channel<int>();
    std::optional<int> v;
    EXPECT_EQ(rx.recv_for(10ms, v), RecvStatus::Timeout);
    std::thread t([tx = std::move(tx)]() mutable { tx.send(7); });
    EXPECT_EQ(rx.recv_for(5s, v), RecvStatus::Value);
    EXPECT_EQ(v, 7);
    t.join();
    EXPECT_EQ(rx.recv_for(5s, v), RecvStatus::Closed);
}
