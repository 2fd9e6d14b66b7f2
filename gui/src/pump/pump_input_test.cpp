#include "pump/pump_input.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qmx::gui {
namespace {

BrokerEvent orders(const char* account) { return event::Orders{account, {}}; }
BrokerEvent positions(const char* account) { return event::Positions{account, {}}; }

// Which waiting lists a newer one supersedes: only one of the same kind and
// account with no account change or relay between, since only then can no
// picture ever show it.
TEST(PumpInput, MarksOnlyListsNoPictureCouldShow) {
    struct Case {
        const char* name;
        std::vector<BrokerEvent> events;
        std::vector<bool> superseded;
    };
    std::vector<Case> cases;
    cases.push_back({"same kind and account",
                     {orders("A"), event::Heartbeat{}, orders("A"), orders("A")},
                     {true, false, true, false}});
    cases.push_back({"kinds and accounts apart",
                     {orders("A"), positions("A"), orders("B"), positions("")},
                     {false, false, false, false}});
    cases.push_back(
        {"an account list between", {positions("A"), event::Accounts{}, positions("A")}, {false, false, false}});
    cases.push_back(
        {"a switch between", {orders("A"), event::AccountSwitched{"B"}, orders("A")}, {false, false, false}});
    cases.push_back(
        {"a relay between", {orders("A"), event::ShortLocateDestinations{{"D"}}, orders("A")}, {false, false, false}});
    cases.push_back(
        {"a locate update between", {positions(""), event::ShortLocateUpdate{}, positions("")}, {false, false, false}});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        PumpInput input;
        std::deque<BrokerEvent> received(std::make_move_iterator(c.events.begin()),
                                         std::make_move_iterator(c.events.end()));
        input.take(received);
        EXPECT_TRUE(received.empty());
        std::vector<bool> got;
        while (!input.empty()) got.push_back(input.pop().superseded);
        EXPECT_EQ(got, c.superseded);
    }
}

// A list already handled is not marked by one that arrives later, and one
// still waiting is marked by a list in a later delivery.
TEST(PumpInput, MarksAcrossDeliveriesOnlyWhatStillWaits) {
    PumpInput input;
    std::deque<BrokerEvent> received;
    received.push_back(orders("A"));
    received.push_back(orders("B"));
    input.take(received);
    EXPECT_FALSE(input.pop().superseded);  // A, handled
    received.push_back(orders("A"));
    received.push_back(orders("B"));
    input.take(received);
    EXPECT_TRUE(input.pop().superseded);   // the first B, still waiting when the second came
    EXPECT_FALSE(input.pop().superseded);  // the second A
    EXPECT_FALSE(input.pop().superseded);  // the second B
    EXPECT_TRUE(input.empty());
}

}  // namespace
}  // namespace qmx::gui
