#include "ibkr/worker_threads.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "ibkr/test_support.hpp"
#include "ibkr/tws/wire.hpp"
#include "testing/stderr_capture.hpp"
#include "testing/order_texts.hpp"

namespace qmx::ibkr {
namespace {

using qmx::test::place_texts;

using fake_tws::FakeTws;
using fake_tws::FakeTwsScript;
using namespace test;

// A connected session with its worker threads running.
struct Running {
    explicit Running(FakeTwsScript script = {}, IbkrTimings timings = fast_timings()) : fake(std::move(script)) {
        auto s = ibkr_connect(config_for(fake), timings);
        EXPECT_TRUE(s) << (s ? "" : s.error().display());
        if (!s) return;
        broker = s->broker;
        auto reader = s->start_events();
        EXPECT_TRUE(reader);
        if (!reader) return;
        events = std::move(reader->events);
        reader->thread.detach();  // never joined, like the event pump does
    }
    ~Running() {
        if (broker) broker->disconnect();
    }

    FakeTws fake;
    std::shared_ptr<Broker> broker;
    Receiver<BrokerEvent> events;
};

std::vector<std::string> ids_of(const event::Orders& o) {
    std::vector<std::string> ids;
    for (const auto& order : o.orders) ids.push_back(order.order_id.value_or("?"));
    return ids;
}

TEST(IbkrWorkers, PollsTheSelectedAccountsPositions) {
    FakeTwsScript s;
    s.positions = {{"DU111", 1, "AAPL", "100", "150"}, {"DU222", 2, "MSFT", "5", "300"}};
    Running run(s);
    auto first = wait_for<event::Positions>(run.events);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->account_id, "DU111");
    ASSERT_EQ(first->positions.size(), 1u);
    // Flat is sent as flat: an empty list every cycle.
    run.fake.update([](FakeTwsScript& s) { s.positions.clear(); });
    auto flat = wait_for<event::Positions>(run.events, [](const auto& p) { return p.positions.empty(); });
    ASSERT_TRUE(flat);
}

// A failed read sends nothing rather than an empty (flat) account.
TEST(IbkrWorkers, FailedPositionReadSendsNothing) {
    FakeTwsScript s;
    s.positions = {{"DU111", 1, "AAPL", "100", "150"}};
    auto t = fast_timings();
    t.client.request = 150ms;
    Running run(s, t);
    ASSERT_TRUE(wait_for<event::Positions>(run.events));
    run.fake.update([](FakeTwsScript& s) { s.positions_end = false; });
    // Drain what was in flight, then expect silence through several cycles.
    (void)wait_for<event::Positions>(run.events, nullptr, 300ms);
    EXPECT_FALSE(wait_for<event::Positions>(run.events, nullptr, 800ms));
    // The silence was the failed reads, not a dead thread: the next good read sends.
    run.fake.update([](FakeTwsScript& s) { s.positions_end = true; });
    auto again = wait_for<event::Positions>(run.events);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->positions.size(), 1u);
}

// The picture replaces its order list whole, so each event carries them all.
TEST(IbkrWorkers, OrderEventsCarryTheWholeSessionList) {
    Running run;
    auto first = place_texts(*run.broker, {"AAPL", "BUY", "LIMIT", 10, 1.5, std::nullopt, "DAY"});
    ASSERT_TRUE(first);
    ASSERT_TRUE(wait_for<event::Orders>(
        run.events, [](const auto& o) { return o.orders.size() == 1 && o.orders[0].status == "WORKING"; }));
    ASSERT_TRUE(place_texts(*run.broker, {"MSFT", "SELL", "MARKET", 5, std::nullopt, std::nullopt, "DAY"}));
    auto both = wait_for<event::Orders>(run.events, [](const auto& o) { return o.orders.size() == 2; });
    ASSERT_TRUE(both);
    const int id = std::stoi(first->substr(6));  // "Order N submitted"
    EXPECT_EQ(ids_of(*both), (std::vector<std::string>{std::to_string(id), std::to_string(id + 1)}));
    EXPECT_EQ(both->account_id, "DU111");
}

TEST(IbkrWorkers, FillsAndRejectionsReachThePicture) {
    FakeTwsScript s;
    s.next_valid_id = 30;
    s.place = fake_tws::PlaceReaction::Fill;
    Running run(s);
    ASSERT_TRUE(place_texts(*run.broker, {"AAPL", "BUY", "LIMIT", 10, 1.5, std::nullopt, "DAY"}));
    auto filled = wait_for<event::Orders>(
        run.events, [](const auto& o) { return o.orders.size() == 1 && o.orders[0].status == "FILLED"; });
    ASSERT_TRUE(filled);
    EXPECT_EQ(filled->orders[0].filled_quantity, 10);
    EXPECT_EQ(filled->orders[0].average_price, 1.5);

    run.fake.update([](FakeTwsScript& s) { s.place = fake_tws::PlaceReaction::Reject; });
    ASSERT_TRUE(place_texts(*run.broker, {"MSFT", "SELL", "MARKET", 1, std::nullopt, std::nullopt, "DAY"}));
    auto rejected = wait_for<event::Orders>(
        run.events, [](const auto& o) { return o.orders.size() == 2 && o.orders[1].status == "REJECTED"; });
    ASSERT_TRUE(rejected);
    EXPECT_EQ(rejected->orders[0].status, "FILLED");  // the earlier order stays in the list
}

TEST(IbkrWorkers, StatusBeforeItsOrderIsKeptForIt) {
    Running run;
    run.fake.push(
        {fake_tws::order_status_message({7, "Filled", "100", "0", "12.5", 1, 0}), fake_tws::commission_message()});
    fake_tws::FakeOrder o;
    o.order_id = 7;
    o.status = "Submitted";
    run.fake.push({fake_tws::open_order_message(o, 177)});
    auto orders = wait_for<event::Orders>(run.events);
    ASSERT_TRUE(orders);
    ASSERT_EQ(orders->orders.size(), 1u);
    EXPECT_EQ(orders->orders[0].status, "FILLED");
    EXPECT_EQ(orders->orders[0].average_price, 12.5);
    // Later statuses for a known order update it in place.
    run.fake.push({fake_tws::order_status_message({7, "Cancelled", "100", "0", "12.5", 1, 0})});
    auto later = wait_for<event::Orders>(run.events);
    ASSERT_TRUE(later);
    ASSERT_EQ(later->orders.size(), 1u);
    EXPECT_EQ(later->orders[0].status, "CANCELLED");
}

// Order ids are unique only per client, and orders entered by hand in TWS all
// come with id 0: each order keeps its own report and status.
TEST(IbkrWorkers, OrdersOfOtherClientsWithTheSameIdStayApart) {
    Running run;
    auto order = [](int id, int client, int perm, const char* symbol) {
        fake_tws::FakeOrder o;
        o.order_id = id;
        o.client_id = client;
        o.perm_id = perm;
        o.symbol = symbol;
        o.status = "Submitted";
        return fake_tws::open_order_message(o, 177);
    };
    run.fake.push({order(3, 1, 501, "AAPL"), order(3, 9, 502, "MSFT"), order(0, 0, 601, "IBM"),
                   order(0, 0, 602, "TSLA"), fake_tws::order_status_message({3, "Filled", "100", "0", "12.5", 501, 1}),
                   fake_tws::order_status_message({0, "Cancelled", "0", "100", "0", 602, 0})});
    auto orders = wait_for<event::Orders>(
        run.events, [](const auto& o) { return o.orders.size() == 4 && o.orders[1].status == "CANCELLED"; });
    ASSERT_TRUE(orders);
    std::vector<std::pair<std::string, std::string>> seen;
    for (const auto& o : orders->orders) seen.emplace_back(o.instrument.value_or("?"), o.status.value_or("?"));
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                        {"IBM", "WORKING"}, {"TSLA", "CANCELLED"}, {"AAPL", "FILLED"}, {"MSFT", "WORKING"}}));
}

// An open-orders read answers what TWS sent up to its end marker; a status
// TWS sent after that, which the stream delivered while the read was still
// being taken in, stays in the session's later lists.
TEST(IbkrWorkers, AnOpenOrdersReadNeverPutsBackAnOlderStatus) {
    auto t = fast_timings();
    t.client.request = 8000ms;
    Running run({}, t);
    auto status_of = [](const event::Orders& o, const std::string& id) {
        for (const auto& order : o.orders)
            if (order.order_id == id) return order.status.value_or("?");
        return std::string("none");
    };
    fake_tws::FakeOrder seven;
    seven.order_id = 7;
    run.fake.push({fake_tws::open_order_message(seven, 177)});
    ASSERT_TRUE(wait_for<event::Orders>(run.events, [&](const auto& o) { return status_of(o, "7") == "WORKING"; }));

    // The read's answer (the order since moved to 151), held before its end marker.
    seven.limit_price = "151";
    run.fake.update([&](FakeTwsScript& s) {
        s.open_orders = {fake_tws::order_status_message({.order_id = 7}), fake_tws::open_order_message(seven, 177)};
        s.open_orders_end = false;
    });
    std::optional<Result<std::vector<Order>>> read;
    std::thread reader([&] { read = run.broker->get_orders(); });
    // The stream has what the read has, and then TWS fills the order.
    auto moved = wait_for<event::Orders>(
        run.events, [&](const auto& o) { return !o.orders.empty() && o.orders[0].limit_price == 151.0; });
    run.fake.push({fake_tws::order_status_message(
        {.order_id = 7, .status = "Filled", .filled = "100", .remaining = "0", .avg_fill_price = "12.5"})});
    auto filled = wait_for<event::Orders>(run.events, [&](const auto& o) { return status_of(o, "7") == "FILLED"; });
    run.fake.push({{"53", "1"}});
    reader.join();
    ASSERT_TRUE(moved);
    ASSERT_TRUE(filled);
    ASSERT_TRUE(read && *read);
    ASSERT_EQ((*read)->size(), 1u);
    EXPECT_EQ((**read)[0].status, "WORKING");  // the read answers what it read

    fake_tws::FakeOrder eight;
    eight.order_id = 8;
    run.fake.push({fake_tws::open_order_message(eight, 177)});
    auto later = wait_for<event::Orders>(run.events, [&](const auto& o) { return status_of(o, "8") != "none"; });
    ASSERT_TRUE(later);
    EXPECT_EQ(status_of(*later, "7"), "FILLED");
}

TEST(IbkrWorkers, PnlUpdatesBecomeMetrics) {
    FakeTwsScript s;
    s.summary = {{"DU111", "NetLiquidation", "1000", "USD"}, {"DU111", "UnrealizedPnL", "99", "USD"}};
    Running run(s);
    ASSERT_TRUE(run.fake.wait_for_pnl_subscriptions(1, 2000ms));
    run.fake.push_pnl({"12.5", "100", "-3"});
    auto m = wait_for<event::AccountMetrics>(run.events);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->account_id, "DU111");
    EXPECT_EQ(m->metrics.net_liquidation, 1000);
    EXPECT_EQ(m->metrics.open_pl, 100);  // from the update, not the summary
    EXPECT_EQ(m->metrics.day_closed_pl, -3);
    EXPECT_EQ(m->metrics.day_net_pl, 12.5);
    EXPECT_FALSE(m->metrics.settled_funds);
    EXPECT_FALSE(m->metrics.day_open_pl);

    run.fake.push_pnl({"4", fake_tws::MAX_DOUBLE_JAVA, ""});
    auto unset = wait_for<event::AccountMetrics>(run.events);
    ASSERT_TRUE(unset);
    EXPECT_FALSE(unset->metrics.open_pl);
    EXPECT_EQ(unset->metrics.day_closed_pl, 0);
    EXPECT_EQ(unset->metrics.day_net_pl, 4);
}

// After a switch the picture follows the new account: current account,
// positions, orders and metrics, the P&L subscription included.
TEST(IbkrWorkers, PictureFollowsAnAccountSwitch) {
    FakeTwsScript s;
    s.positions = {{"DU111", 1, "AAPL", "100", "150"}, {"DU222", 2, "MSFT", "5", "300"}};
    s.summary = {{"DU222", "NetLiquidation", "2222", "USD"}};
    auto t = fast_timings();
    t.position_poll = 60000ms;  // only the switch makes the poller read now
    Running run(s, t);
    ASSERT_TRUE(run.fake.wait_for_message("92", 2000ms));
    ASSERT_TRUE(run.broker->switch_account("DU222"));

    auto accounts = wait_for<event::Accounts>(run.events);
    ASSERT_TRUE(accounts);
    ASSERT_TRUE(accounts->current_account);
    EXPECT_EQ(accounts->current_account->id, "DU222");
    EXPECT_EQ(accounts->available_accounts.size(), 2u);
    auto metrics = wait_for<event::AccountMetrics>(run.events);
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->account_id, "DU222");
    EXPECT_EQ(metrics->metrics.net_liquidation, 2222);
    ASSERT_TRUE(wait_for<event::Orders>(run.events, [](const auto& o) { return o.account_id == "DU222"; }));
    auto positions = wait_for<event::Positions>(run.events);
    ASSERT_TRUE(positions);
    EXPECT_EQ(positions->account_id, "DU222");
    ASSERT_EQ(positions->positions.size(), 1u);
    EXPECT_EQ(positions->positions[0].symbol, "MSFT");

    auto resubscribed = run.fake.wait_for_message("92", 2000ms, 1);
    ASSERT_TRUE(resubscribed);
    EXPECT_EQ((*resubscribed)[2], "DU222");
    EXPECT_TRUE(run.fake.wait_for_message("93", 2000ms));
    run.fake.push_pnl({"1", "2", "3"});
    auto after = wait_for<event::AccountMetrics>(run.events, [](const auto& m) { return m.metrics.day_net_pl == 1.0; });
    ASSERT_TRUE(after);
    EXPECT_EQ(after->account_id, "DU222");
}

// TWS may stream P&L faster than any idle pause (every half second, say):
// the switch is followed anyway.
TEST(IbkrWorkers, PnlFollowsASwitchWhileUpdatesStream) {
    for (auto period : {500ms, 5ms}) {
        auto t = fast_timings();
        t.pnl_switch_check = 60000ms;  // never idle long enough to matter
        t.position_poll = 60000ms;
        Running run({}, t);
        ASSERT_TRUE(run.fake.wait_for_message("92", 2000ms)) << period.count();
        run.fake.stream_pnl(period, {"1", "2", "3"});
        ASSERT_TRUE(wait_for<event::AccountMetrics>(run.events)) << period.count();
        ASSERT_TRUE(run.broker->switch_account("DU222"));
        auto resubscribed = run.fake.wait_for_message("92", 5000ms, 1);
        ASSERT_TRUE(resubscribed) << period.count();
        EXPECT_EQ((*resubscribed)[2], "DU222");
        EXPECT_TRUE(run.fake.wait_for_message("93", 5000ms)) << period.count();
        EXPECT_TRUE(wait_for<event::AccountMetrics>(run.events, [](const auto& m) { return m.account_id == "DU222"; }))
            << period.count();
        run.fake.stop_pnl_stream();
    }
}

// A subscription TWS refuses is asked for again, and its figures then flow.
TEST(IbkrWorkers, RefusedPnlSubscriptionIsRetried) {
    auto t = fast_timings();
    t.pnl_retry = 50ms;
    t.position_poll = 60000ms;
    Running run({}, t);
    ASSERT_TRUE(run.fake.wait_for_pnl_subscriptions(1, 2000ms));
    run.fake.update([](FakeTwsScript& s) {
        s.refuse_pnl = 2;
        s.pnl_updates = {{"7", "8", "9"}};  // the accepted subscription's first figures
    });
    ASSERT_TRUE(run.broker->switch_account("DU222"));
    auto third = run.fake.wait_for_message("92", 5000ms, 3);
    ASSERT_TRUE(third);
    EXPECT_EQ((*third)[2], "DU222");
    ASSERT_TRUE(run.fake.wait_for_message("93", 2000ms));
    auto m = wait_for<event::AccountMetrics>(run.events, [](const auto& m) { return m.account_id == "DU222"; });
    ASSERT_TRUE(m);
    EXPECT_EQ(m->metrics.day_net_pl, 7);
}

// The clock of the session's pauses, moved only by the test. It counts its
// reads, so the test can wait until the thread has looked at the time it set.
class SteppedClock {
public:
    std::function<std::chrono::steady_clock::time_point()> source() {
        return [s = shared_] {
            std::lock_guard lock(s->mutex);
            ++s->reads;
            s->read.notify_all();
            return s->now;
        };
    }
    // Moves the clock on, then waits (bounded) for two reads: one turn of the
    // thread's loop has then seen the new time.
    void advance(std::chrono::milliseconds by) {
        std::unique_lock lock(shared_->mutex);
        shared_->now += by;
        auto from = shared_->reads;
        shared_->read.wait_for(lock, 2s, [&] { return shared_->reads >= from + 2; });
    }
    std::chrono::milliseconds elapsed() {
        std::lock_guard lock(shared_->mutex);
        return std::chrono::duration_cast<std::chrono::milliseconds>(shared_->now -
                                                                     std::chrono::steady_clock::time_point{});
    }

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable read;
        std::chrono::steady_clock::time_point now{};
        std::uint64_t reads = 0;
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

int pnl_requests(const FakeTws& fake) {
    int n = 0;
    for (const auto& f : fake.received()) n += !f.fields.empty() && f.fields[0] == "92";
    return n;
}

std::size_t lines_holding(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// An hour of a subscription TWS keeps refusing costs a request about once a
// minute and one log line, not one of each every two seconds; once TWS takes
// it again the figures flow and the spell's end is said once.
TEST(IbkrWorkers, RefusedPnlSubscriptionBacksOff) {
    SteppedClock clock;
    auto t = fast_timings();
    t.position_poll = 600000ms;
    t.pnl_switch_check = 1ms;
    t.clock = clock.source();
    FakeTwsScript s;
    s.refuse_pnl = 1'000'000;
    testing::internal::CaptureStderr();
    Running run(s, t);
    ASSERT_TRUE(run.fake.wait_for_message("92", 2000ms));
    int in_first_minute = 0;
    int at_half_hour = 0;
    constexpr auto STEP = 5000ms;
    while (clock.elapsed() < 3600s) {
        clock.advance(STEP);
        if (clock.elapsed() == 60s) in_first_minute = pnl_requests(run.fake);
        if (clock.elapsed() == 1800s) at_half_hour = pnl_requests(run.fake);
    }
    const int in_the_hour = pnl_requests(run.fake);
    run.fake.update([](FakeTwsScript& s) {
        s.refuse_pnl = 0;
        s.pnl_updates = {{"7", "8", "9"}};
    });
    std::optional<event::AccountMetrics> metrics;
    for (int i = 0; i < 30 && !metrics; ++i) {
        clock.advance(STEP);
        metrics = wait_for<event::AccountMetrics>(run.events, nullptr, 50ms);
    }
    run.broker->disconnect();
    auto err = testing::internal::GetCapturedStderr();
    EXPECT_GE(in_first_minute, 4);  // asked again soon at first
    EXPECT_LE(in_the_hour, 75);
    EXPECT_LE(in_the_hour - at_half_hour, 32);  // by then about once a minute
    EXPECT_EQ(lines_holding(err, "refused: "), 1u) << err.substr(0, 2000);
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->metrics.day_net_pl, 7);
    EXPECT_EQ(lines_holding(err, "accepted after "), 1u) << err.substr(0, 2000);
}

// An error that ends an order we placed reaches the page as a rejection,
// and the order shows REJECTED with TWS's text; a mere warning does not.
TEST(IbkrWorkers, OrderEndingErrorsBecomeRejections) {
    struct Case {
        fake_tws::PlaceReaction reaction;
        int code;
        bool ends;
    };
    for (auto c : {Case{fake_tws::PlaceReaction::Reject, 201, true}, Case{fake_tws::PlaceReaction::Error, 201, true},
                   Case{fake_tws::PlaceReaction::Error, 103, true}, Case{fake_tws::PlaceReaction::Error, 399, false}}) {
        FakeTwsScript s;
        s.place = c.reaction;
        s.place_error_code = c.code;
        Running run(s);
        auto placed = place_texts(*run.broker, {"AAPL", "BUY", "LIMIT", 10, 1.5, std::nullopt, "DAY"});
        ASSERT_TRUE(placed) << c.code;
        ASSERT_TRUE(placed->starts_with("Order ") && placed->ends_with(" submitted")) << *placed;
        const std::string id = placed->substr(6, placed->size() - 16);
        if (!c.ends) {
            EXPECT_FALSE(wait_for<event::OrderRejection>(run.events, nullptr, 300ms)) << c.code;
            continue;
        }
        const std::string reason_start = "TWS error " + std::to_string(c.code) + ": ";
        auto orders = wait_for<event::Orders>(
            run.events, [&](const auto& o) { return o.orders.size() == 1 && o.orders[0].reject_reason; });
        ASSERT_TRUE(orders) << c.code;
        const Order& order = orders->orders[0];
        EXPECT_EQ(order.order_id, id);
        EXPECT_EQ(order.status, "REJECTED");
        EXPECT_EQ(order.instrument, "AAPL");
        EXPECT_EQ(order.limit_price, 1.5);
        EXPECT_TRUE(order.reject_reason->starts_with(reason_start)) << *order.reject_reason;
        auto rejection = wait_for<event::OrderRejection>(run.events);
        ASSERT_TRUE(rejection) << c.code;
        EXPECT_EQ(rejection->order_code, id);
        EXPECT_EQ(rejection->symbol, "AAPL");
        EXPECT_TRUE(rejection->reason.starts_with(reason_start)) << rejection->reason;
    }
}

// A reject text of any length is kept, shown and logged bounded: its first
// characters, then "…"; a character of several bytes is never split.
TEST(IbkrWorkers, ALongRejectTextIsKeptAndLoggedBounded) {
    FakeTwsScript s;
    s.place = fake_tws::PlaceReaction::Reject;
    const std::string head = "Order rejected - reason:";
    std::string long_text = head;
    for (int i = 0; i < 2'000'000; ++i) long_text += "\xC3\xA9";  // 4 MB of "é"
    s.reject_text = long_text;
    std::string expected = "TWS error 201: " + head;
    for (size_t i = head.size(); i < tws::MAX_BROKER_TEXT_CHARS; ++i) expected += "\xC3\xA9";
    expected += "\xE2\x80\xA6";

    testing::internal::CaptureStderr();
    Running run(s);
    ASSERT_TRUE(place_texts(*run.broker, {"AAPL", "BUY", "LIMIT", 10, 1.5, std::nullopt, "DAY"}));
    auto orders = wait_for<event::Orders>(
        run.events, [](const auto& o) { return o.orders.size() == 1 && o.orders[0].reject_reason; });
    auto rejection = wait_for<event::OrderRejection>(run.events);
    run.broker->disconnect();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(orders);
    EXPECT_EQ(*orders->orders[0].reject_reason, expected);
    ASSERT_TRUE(rejection);
    EXPECT_EQ(rejection->reason, expected);
    EXPECT_NE(err.find("ORDER REJECTED"), std::string::npos);
    EXPECT_LT(err.size(), 16'000u) << "the text went to the log whole";
}

// However the connection ends, the session ends within a second: every
// thread stops and the channel closes, so the page shows Disconnected. The
// polls run at their real intervals, so a loss noticed only by the next
// position poll (10 s away) would show.
TEST(IbkrWorkers, AnyEndOfTheConnectionEndsTheSessionWithinASecond) {
    constexpr auto WITHIN = 1000ms;
    struct Case {
        const char* name;
        std::function<void(FakeTws&, Broker&)> end;
    };
    std::vector<Case> cases = {
        {"peer close", [](FakeTws& f, Broker&) { f.drop_connections(); }},
        {"reset", [](FakeTws& f, Broker&) { f.reset_connections(); }},
        {"broken frame", [](FakeTws& f, Broker&) { f.push_raw(std::string(4, '\0')); }},
        {"failed write",
         [](FakeTws& f, Broker& b) {
             f.update([](FakeTwsScript& s) { s.stop_reading = true; });
             // Orders until the socket's send time-out shuts our side down.
             for (int i = 0; i < 100000; ++i) {
                 if (!place_texts(b, {"AAPL", "BUY", "LIMIT", 1, 1.5, std::nullopt, "DAY"})) break;
             }
         }},
    };
    for (const auto& c : cases) {
        IbkrTimings t;  // the real poll intervals
        t.client = fast_timings().client;
        t.client.request = 300ms;  // also the socket's send time-out
        t.client.messages_per_second = 1'000'000;
        Running run({}, t);
        ASSERT_TRUE(run.fake.wait_for_message("92", 2000ms)) << c.name;
        c.end(run.fake, *run.broker);
        const auto deadline = std::chrono::steady_clock::now() + WITHIN;
        std::optional<BrokerEvent> e;
        RecvStatus status;
        do {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                              std::chrono::steady_clock::now());
            status = run.events.recv_for(std::max(left, 0ms), e);
        } while (status == RecvStatus::Value);
        EXPECT_EQ(status, RecvStatus::Closed) << c.name;
        run.fake.update([](FakeTwsScript& s) { s.stop_reading = false; });
    }
}

TEST(IbkrWorkers, DisconnectEndsAllThreeOnce) {
    auto t = fast_timings();
    t.position_poll = 60000ms;
    Running run({}, t);
    ASSERT_TRUE(run.fake.wait_for_message("92", 2000ms));
    testing::internal::CaptureStderr();
    run.broker->disconnect();
    // Every sender goes with its thread: the channel closes.
    std::optional<BrokerEvent> e;
    RecvStatus status;
    while ((status = run.events.recv_for(3000ms, e)) == RecvStatus::Value) {
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, RecvStatus::Closed);
    for (auto line : {"[ibkr] position polling thread exited\n", "[ibkr] order stream thread exited\n",
                      "[ibkr] P&L stream thread exited\n"}) {
        auto at = err.find(line);
        EXPECT_NE(at, std::string::npos) << line;
        EXPECT_EQ(err.find(line, at + 1), std::string::npos) << line;
    }
    EXPECT_TRUE(run.fake.wait_for_closed(1, 2000ms));
}

// TWS going away (a restart) ends every thread, so the channel closes and the
// event pump sees the session lost rather than showing stale figures as live.
TEST(IbkrWorkers, LostConnectionEndsAllThree) {
    FakeTwsScript s;
    s.positions = {{"DU111", 1, "AAPL", "100", "150"}};
    Running run(s);
    ASSERT_TRUE(wait_for<event::Positions>(run.events));
    run.fake.drop_connections();
    std::optional<BrokerEvent> e;
    RecvStatus status;
    while ((status = run.events.recv_for(3000ms, e)) == RecvStatus::Value) {
    }
    EXPECT_EQ(status, RecvStatus::Closed);
}

// Without a receiver the threads stop at their next send.
TEST(IbkrWorkers, GoneReceiverEndsThePoller) {
    FakeTwsScript s;
    s.positions = {{"DU111", 1, "AAPL", "100", "150"}};
    Running run(s);
    ASSERT_TRUE(wait_for<event::Positions>(run.events));
    // One capture for the whole wait: a line written between two captures would be lost.
    qmx::test::StderrCapture log;
    run.events.reset();
    EXPECT_TRUE(log.wait_line("[ibkr] position polling thread exited", 10s));
}

}  // namespace
}  // namespace qmx::ibkr
