/*
 * Checks the book's step-by-step updates against a plain model that keeps everything seen and
 * builds the whole list afresh. After each change that alters the list, the first test compares
 * the orders, the positions named as changed, and whether the untouched entries are still those of
 * the previous list. The second test checks that folding in a complete read gives the same orders
 * as the model holding the same reports and statuses. Small helpers make the reports, statuses and
 * refusals that go to both sides.
 */
#include "ibkr/order_book.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <variant>

#include "ibkr/mappings.hpp"

namespace qmx::ibkr {
namespace {

tws::OpenOrderReport report(int id, int client, std::int64_t perm, std::string status) {
    tws::OpenOrderReport r;
    r.order_id = id;
    r.client_id = client;
    r.perm_id = perm;
    r.symbol = "AAPL";
    r.action = "BUY";
    r.total_quantity = 100;
    r.order_type = "LMT";
    r.limit_price = 10.5;
    r.tif = "DAY";
    r.account = "DU1";
    r.status = std::move(status);
    return r;
}

// Figures follow the 100 shares of the sample report: a fill of 40 leaves 60 at an average of
// 10.5, and a fill of 0 gives an average price of 0.
tws::OrderStatusReport status(int id, int client, std::int64_t perm, std::string text, double filled) {
    return {.order_id = id,
            .status = std::move(text),
            .filled = filled,
            .remaining = 100 - filled,
            .avg_fill_price = filled > 0 ? 10.5 : 0,
            .perm_id = perm,
            .client_id = client};
}

// Carries the order as it was sent, MSFT for 5, because a refusal may concern an order with no
// report to build from.
tws::OrderRefusal refusal(int id, int client) {
    tws::OrderRefusal r;
    r.order_id = id;
    r.client_id = client;
    r.order.symbol = "MSFT";
    r.order.quantity = 5;
    r.notice = {.id = id, .code = 201, .text = "Order rejected - reason: no funds"};
    return r;
}

// What the book holds, built whole from everything seen: the list each
// change must equal, and the positions it must name.
struct Seen {
    std::map<tws::OrderKey, tws::OpenOrderReport> reports;
    std::map<tws::OrderKey, tws::OrderStatusReport> statuses;
    std::map<tws::OrderKey, tws::OrderRefusal> refusals;

    std::vector<tws::OrderKey> keys() const {
        std::vector<tws::OrderKey> out;
        for (const auto& [k, r] : reports) out.push_back(k);
        // A key with both a report and a refusal is one order, so it is added only once.
        for (const auto& [k, r] : refusals)
            if (!reports.contains(k)) out.push_back(k);
        // The refused keys were appended after the reported ones, so the list needs sorting to
        // match the book's ascending order.
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<Order> list() const {
        std::vector<Order> out;
        for (const auto& k : keys()) {
            auto r = reports.find(k);
            auto f = refusals.find(k);
            if (r == reports.end()) {
                out.push_back(order_from_refusal(f->second));
                continue;
            }
            auto s = statuses.find(k);
            out.push_back(order_from_tws(r->second, s == statuses.end() ? std::nullopt : std::optional(s->second)));
            // The refusal goes on last, over whatever the report and status gave, as in the book.
            if (f != refusals.end()) mark_refused(out.back(), f->second);
        }
        return out;
    }
    std::vector<std::size_t> visit(const tws::OrderKey& changed) const {
        auto k = keys();
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < k.size(); ++i) {
            // Looks at the neighbours on both sides, where the book looks only backwards and adds
            // the earlier one afterwards; both must give the same positions. With ids 2, 5, 5, 9
            // and one of the 5s changed, that is 1 and 2.
            bool shares = (i > 0 && std::get<0>(k[i - 1]) == std::get<0>(k[i])) ||
                          (i + 1 < k.size() && std::get<0>(k[i + 1]) == std::get<0>(k[i]));
            if (shares || k[i] == changed) out.push_back(i);
        }
        return out;
    }
};

// Every list equals the one built whole, names what it must, and shares
// each entry that did not change with the list before it: a day's book
// costs its changes, not its size.
TEST(OrderBook, EachListIsTheWholeBuildSharingWhatDidNotChange) {
    using Step = std::variant<tws::OpenOrderReport, tws::OrderStatusReport, tws::OrderRefusal>;
    // The order of the steps matters: the status for id 9 must come before its report, the second
    // order with id 5 must come after the first has filled, and the two orders with id 0 differ
    // only in their permanent ids.
    const std::vector<std::pair<std::string, Step>> steps = {
        {"an order", report(5, 1, 500, "Submitted")},
        {"a status before its order", status(9, 1, 900, "PreSubmitted", 0)},
        {"an order below the first", report(2, 1, 200, "Submitted")},
        {"the order of the early status", report(9, 1, 900, "Submitted")},
        {"a fill", status(5, 1, 500, "Filled", 100)},
        {"another client's order with the same id", report(5, 2, 501, "Submitted")},
        {"an order entered in TWS", report(0, 0, 7001, "Submitted")},
        {"another entered in TWS", report(0, 0, 7000, "Submitted")},
        {"a status of one entered in TWS", status(0, 0, 7001, "Cancelled", 0)},
        {"a refusal of an order never reported", refusal(11, 1)},
        {"a refusal of a reported order", refusal(2, 1)},
        {"a part fill of the other client's order", status(5, 2, 501, "Submitted", 40)},
    };
    OrderBook book;
    Seen seen;
    OrderList before;
    for (const auto& [name, step] : steps) {
        SCOPED_TRACE(name);
        tws::OrderKey key;
        bool changed = true;
        if (auto* r = std::get_if<tws::OpenOrderReport>(&step)) {
            book.open_order(*r);
            key = tws::order_key(*r);
            seen.reports[key] = *r;
        } else if (auto* s = std::get_if<tws::OrderStatusReport>(&step)) {
            key = tws::order_key(*s);
            changed = book.order_status(*s);
            seen.statuses[key] = *s;
            EXPECT_EQ(changed, seen.reports.contains(key));
        } else {
            const auto& f = std::get<tws::OrderRefusal>(step);
            key = tws::order_key(f.order_id, f.client_id, 0);
            changed = book.refused(f);
            // emplace, not assignment, so the model keeps the first refusal for a key just as the
            // book does.
            seen.refusals.emplace(key, f);
            EXPECT_TRUE(changed);
        }
        // A status without its order leaves the list as it was, so no list is asked for and
        // `before` stays the last one made.
        if (!changed) continue;
        const event::Orders list = book.list_after(key, "DU1");
        ASSERT_EQ(list.orders, OrderList(seen.list()));
        ASSERT_TRUE(list.change);
        EXPECT_EQ(list.change->visit, seen.visit(key));
        const auto keys = seen.keys();
        const auto at = static_cast<std::size_t>(std::find(keys.begin(), keys.end(), key) - keys.begin());
        // Walks the new list with i and the previous one with j, skipping the changed entry. When
        // id 2 is inserted before id 5, i = 0 is skipped and j stays 0, so new entry 1 is compared
        // with old entry 0. When an entry is replaced, j moves on as well and the two indexes stay
        // level.
        for (std::size_t i = 0, j = 0; i < list.orders.size(); ++i) {
            if (i == at) {
                if (list.orders.size() == before.size()) ++j;  // replaced, not added
                continue;
            }
            EXPECT_EQ(list.orders.entry(i), before.entry(j)) << "entry " << i << " was built again";
            ++j;
        }
        before = list.orders;
    }
    EXPECT_EQ(book.orders(), before);
}

// A complete read folds in like the reports it holds.
TEST(OrderBook, AReadFoldsInAsItsReports) {
    OrderBook book;
    // Order 3 is already in the book when the read brings it again, so the merge must replace it
    // and not add a second one, while order 1 is new and goes in before it.
    book.open_order(report(3, 1, 300, "Submitted"));
    book.merge({{report(1, 1, 100, "Submitted"), status(1, 1, 100, "Filled", 100)},
                {report(3, 1, 300, "Submitted"), std::nullopt}});
    Seen seen;
    seen.reports[tws::order_key(1, 1, 100)] = report(1, 1, 100, "Submitted");
    // The read pairs order 1 with a status, so it must come out filled; order 3 has none and keeps
    // the state from its own report.
    seen.statuses[tws::order_key(1, 1, 100)] = status(1, 1, 100, "Filled", 100);
    seen.reports[tws::order_key(3, 1, 300)] = report(3, 1, 300, "Submitted");
    EXPECT_EQ(book.orders(), OrderList(seen.list()));
    EXPECT_FALSE(book.empty());
}

}  // namespace
}  // namespace qmx::ibkr
