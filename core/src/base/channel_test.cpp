#include "base/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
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

// What one read of a stream hands over arrives together or not at all.
TEST(Channel, SendAllArrivesAsOnePiece) {
    auto [tx, rx] = make_channel<int>();
    std::deque<int> got{1};
    EXPECT_EQ(rx.recv_all_for(0ms, got), RecvStatus::Timeout);
    std::vector<int> piece{2, 3, 4};
    EXPECT_TRUE(tx.send_all(piece));
    EXPECT_TRUE(piece.empty());
    tx.send(5);
    EXPECT_EQ(rx.recv_all_for(5s, got), RecvStatus::Value);
    EXPECT_EQ(got, (std::deque<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(rx.try_recv(), std::nullopt);
    tx.reset();
    EXPECT_EQ(rx.recv_all_for(5s, got), RecvStatus::Closed);

    auto [tx2, rx2] = make_channel<int>();
    rx2.reset();
    std::vector<int> late{6};
    EXPECT_FALSE(tx2.send_all(late));
    EXPECT_TRUE(late.empty());
}

// The same seen from the pump's thread while the reader keeps sending: a
// receiver polling as fast as it can never catches a piece half queued.
TEST(Channel, SendAllIsWholeToAReceiverOnAnotherThread) {
    constexpr int PIECES = 2000;
    constexpr int SIZE = 64;
    auto [tx, rx] = make_channel<int>();
    std::atomic<bool> receiving{false};
    std::thread sender([tx = std::move(tx), &receiving]() mutable {
        while (!receiving) std::this_thread::yield();
        std::vector<int> piece;
        for (int p = 0; p < PIECES; ++p) {
            for (int i = 0; i < SIZE; ++i) piece.push_back(p * SIZE + i);
            tx.send_all(piece);
        }
    });
    receiving = true;
    std::deque<int> got;
    size_t cut = 0;
    int next = 0;
    bool in_order = true;
    RecvStatus status;
    while ((status = rx.recv_all_for(0ms, got)) != RecvStatus::Closed) {
        if (status != RecvStatus::Value) continue;
        cut += got.size() % SIZE != 0;
        for (int v : got) in_order &= v == next++;
        got.clear();
    }
    sender.join();
    EXPECT_EQ(cut, 0u) << "takes that ended inside a piece";
    EXPECT_TRUE(in_order);
    EXPECT_EQ(next, PIECES * SIZE);
}

// The pump hears that the page took a picture without polling: a wake ends
// its wait at once, from another thread or before the wait began, and never
// hides a value or the channel's end.
TEST(Channel, WakerEndsAWaitWithNothingSent) {
    auto [tx, rx] = make_channel<int>();
    std::deque<int> got;
    rx.waker().wake();
    EXPECT_EQ(rx.recv_all_for(5s, got), RecvStatus::Timeout);
    std::thread t([w = rx.waker()] {
        std::this_thread::sleep_for(20ms);
        w.wake();
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(rx.recv_all_for(60s, got), RecvStatus::Timeout);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "the wake did not end the wait";
    t.join();
    EXPECT_TRUE(got.empty());

    tx.send(1);
    rx.waker().wake();
    EXPECT_EQ(rx.recv_all_for(5s, got), RecvStatus::Value);
    EXPECT_EQ(got, std::deque<int>{1});
    tx.reset();
    rx.waker().wake();
    EXPECT_EQ(rx.recv_all_for(5s, got), RecvStatus::Closed);
    auto late = rx.waker();
    rx.reset();
    late.wake();  // the channel is gone: nothing to wake
}
