#include "shell/page_event_gate.hpp"

#include <gtest/gtest.h>

namespace qmx::gui {
namespace {

std::vector<std::string> names(const std::vector<PageEvent>& events) {
    std::vector<std::string> out;
    for (const PageEvent& e : events) out.push_back(e.name);
    return out;
}

// Events emitted before the page listens arrive, in order, once it does.
TEST(PageEventGate, HoldsEventsUntilTheCommittedPageIsReady) {
    PageEventGate gate;
    EXPECT_FALSE(gate.offer({"a", "1"}));
    gate.load_started();
    EXPECT_FALSE(gate.offer({"b", "2"}));
    gate.load_committed();
    EXPECT_FALSE(gate.offer({"c", "3"}));
    EXPECT_EQ(names(gate.page_ready()), (std::vector<std::string>{"a", "b", "c"}));
    auto now = gate.offer({"d", "4"});
    ASSERT_TRUE(now);
    EXPECT_EQ(now->payload_json, "4");
}

// A ready from the document being replaced must not release the events the
// new document has not subscribed to yet.
TEST(PageEventGate, ReadyFromTheOldDocumentIsIgnored) {
    PageEventGate gate;
    gate.load_committed();
    EXPECT_TRUE(gate.page_ready().empty());
    gate.load_started();  // reload
    EXPECT_FALSE(gate.offer({"x", "null"}));
    EXPECT_TRUE(gate.page_ready().empty());
    EXPECT_FALSE(gate.ready());
    gate.load_committed();
    EXPECT_EQ(names(gate.page_ready()), std::vector<std::string>{"x"});
    EXPECT_TRUE(gate.page_ready().empty());  // a second ready releases nothing twice
}

TEST(PageEventGate, BacklogIsBoundedDroppingTheOldest) {
    PageEventGate gate(3);
    for (const char* n : {"1", "2", "3", "4", "5"}) gate.offer({n, "null"});
    EXPECT_EQ(gate.dropped(), 2u);
    gate.load_committed();
    EXPECT_EQ(names(gate.page_ready()), (std::vector<std::string>{"3", "4", "5"}));
}

}  // namespace
}  // namespace qmx::gui
