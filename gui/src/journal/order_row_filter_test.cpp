#include "journal/order_row_filter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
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
    auto sift = [&](const Order& o) {
        filter.sift("DU1", {o}, [&](std::vector<Order> r) { rows += static_cast<int>(r.size()); });
    };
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

// A list that names what changed since the book's list before it gives the rows that comparing it whole
// gives, whatever else reached the journal in between: a list from elsewhere (a refresh), another
// account, a list that never reached it, a forgotten row, orders sharing an id.
TEST(OrderRowFilter, NamedChangesWriteWhatTheWholeListWould) {
    auto order = [](const char* id, const char* status, const char* symbol = "AAPL") {
        Order o;
        o.order_id = id;
        o.status = status;
        o.instrument = symbol;
        return o;
    };
    const Order a1 = order("1", "Submitted"), a0 = order("1", "PreSubmitted"), a2 = order("1", "Filled");
    const Order b1 = order("2", "Submitted"), b2 = order("2", "Cancelled"), b3 = order("2", "Filled");
    const Order c1 = order("3", "Submitted"), c2 = order("3", "Filled");
    const Order x = order("0", "Submitted", "IBM"), y = order("0", "Submitted", "TSLA");  // both entered in TWS
    struct Step {
        const char* what;
        std::string account;
        std::vector<Order> orders;
        std::optional<event::OrderListChange> change;  // none: a list from elsewhere
        const Order* forget = nullptr;                 // instead of a list
    };
    auto named = [](std::uint64_t sequence, std::vector<std::size_t> visit) {
        return event::OrderListChange{.book = 1, .sequence = sequence, .visit = std::move(visit)};
    };
    const Step steps[] = {
        {"the book's first list", "DU1", {a1, b1, c1}, named(1, {0, 1, 2})},
        {"one order changed", "DU1", {a1, b2, c1}, named(2, {1})},
        {"an older list fetched elsewhere", "DU1", {a0, b2, c1}, std::nullopt},
        {"after it, an unchanged order differs again", "DU1", {a1, b2, c2}, named(3, {2})},
        {"another account", "DU2", {a1, b2, c2}, named(4, {})},
        {"a list that never reached the journal", "DU2", {a2, b3, c2}, named(6, {0})},
        {"then one that follows it", "DU2", {a2, b3, c2}, named(7, {})},
        {"a forgotten row", "DU2", {}, std::nullopt, &c2},
        {"its order unchanged", "DU2", {x, y, a2, b3, c2}, named(8, {0, 1})},
        {"orders sharing an id, named", "DU2", {x, y, a2, b3, c2}, named(9, {0, 1})},
        {"an older list fetched elsewhere", "DU2", {x, y, a2, b3, c2}, std::nullopt},
        {"orders sharing an id, not named", "DU2", {x, y, a2, b3, c2}, named(10, {})},
        {"the list after it", "DU2", {x, y, a2, b3, c2}, named(11, {})},
    };
    OrderRowFilter whole, by_change;
    auto rows_of = [](OrderRowFilter& f, const Step& s, const event::OrderListChange* change) {
        std::vector<std::string> rows;
        if (s.forget) {
            f.forget(s.account, *s.forget);
            return rows;
        }
        f.sift(
            s.account, s.orders,
            [&](std::vector<Order> sent) {
                for (const auto& o : sent)
                    rows.push_back(s.account + " " + *o.order_id + " " + *o.instrument + " " + *o.status);
            },
            change);
        return rows;
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        auto expected = rows_of(whole, s, nullptr);
        EXPECT_EQ(rows_of(by_change, s, s.change ? &*s.change : nullptr), expected);
    }
}

}  // namespace
}  // namespace qmx::gui
