#include "journal/order_row_filter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "model/page_json.hpp"

namespace qmx::gui {
namespace {

// What the filter lets through for the second sighting of an order.
bool second_written(const std::string& account_a, const Order& a, const std::string& account_b, const Order& b) {
    OrderRowFilter filter;
    int sent = 0;
    filter.sift(account_a, {a}, [&](std::vector<Order>) { ++sent; });
    filter.sift(account_b, {b}, [&](std::vector<Order> rows) { sent += static_cast<int>(rows.size()) * 10; });
    EXPECT_EQ(sent % 10, 1);  // a first sighting is always written
    return sent / 10 == 1;
}

Order working() {
    Order o;
    o.order_id = "7";
    o.status = "Submitted";
    o.quantity = 100;
    o.limit_price = 0.0;
    o.legs = std::vector<OrderLeg>{OrderLeg{}};
    o.legs->front().position_effect = "OPENING";
    return o;
}

// A sighting of an order without a version is written exactly when its row's text would differ from the
// last one's: the same rule as comparing the encoded rows, without encoding the unchanged ones.
TEST(OrderRowFilter, WritesExactlyWhatAChangedRowWouldShow) {
    struct Case {
        const char* what;
        void (*first)(Order&);
        void (*second)(Order&);
        const char* second_account;
    };
    const Case cases[] = {
        {"the same", [](Order&) {}, [](Order&) {}, "DU1"},
        {"another status", [](Order&) {}, [](Order& o) { o.status = "Filled"; }, "DU1"},
        {"another account", [](Order&) {}, [](Order&) {}, "DU2"},
        {"zero turned negative zero", [](Order&) {}, [](Order& o) { o.limit_price = -0.0; }, "DU1"},
        {"NaN turned infinite (both null)", [](Order& o) { o.average_price = std::nan(""); },
         [](Order& o) { o.average_price = std::numeric_limits<double>::infinity(); }, "DU1"},
        {"a figure turned absent", [](Order&) {}, [](Order& o) { o.quantity.reset(); }, "DU1"},
        {"a leg changed", [](Order&) {}, [](Order& o) { o.legs->front().position_effect = "CLOSING"; }, "DU1"},
        {"a field off the page changed", [](Order&) {}, [](Order& o) { o.modified_time = 5; }, "DU1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Order a = working(), b = working();
        c.first(a);
        c.first(b);
        c.second(b);
        bool rows_differ = std::string(c.second_account) != "DU1" || serialize_order(a) != serialize_order(b);
        EXPECT_EQ(second_written("DU1", a, c.second_account, b), rows_differ);
    }
}

// A sighting with a version always replaces its row; an order without an id always adds one.
TEST(OrderRowFilter, VersionsAndOrdersWithoutIdPassAlways) {
    Order versioned = working();
    versioned.version = 3;
    EXPECT_TRUE(second_written("DU1", versioned, "DU1", versioned));
    Order no_id = working();
    no_id.order_id.reset();
    EXPECT_TRUE(second_written("DU1", no_id, "DU1", no_id));
}

// An order forgotten after its row was dropped is written at its next sighting, unless a newer sighting
// became the last one meanwhile.
TEST(OrderRowFilter, ForgottenOrderIsWrittenAgain) {
    OrderRowFilter filter;
    int rows = 0;
    auto sift = [&](const Order& o) { filter.sift("DU1", {o}, [&](std::vector<Order> r) { rows += static_cast<int>(r.size()); }); };
    Order a = working();
    Order b = working();
    b.status = "Filled";
    sift(a);
    filter.forget("DU1", a);
    sift(a);
    EXPECT_EQ(rows, 2);
    sift(b);
    filter.forget("DU1", a);  // no longer the last one known
    sift(b);
    EXPECT_EQ(rows, 3);
}

}  // namespace
}  // namespace qmx::gui
