#include "model/order_list.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace qmx {
namespace {

Order order(std::string id, std::string status) {
    Order o;
    o.order_id = std::move(id);
    o.status = std::move(status);
    return o;
}

// A list handed on (to the picture, the journal) never sees what its source
// changes afterwards, and the entries both still have are one.
TEST(OrderList, ACopyKeepsItsOrdersWhateverTheSourceChanges) {
    OrderList source{order("1", "WORKING"), order("2", "WORKING")};
    const OrderList sent = source;
    source.replace(0, order("1", "FILLED"));
    source.replace(1, order("2", "CANCELLED"));
    source.insert(0, order("0", "WORKING"));
    EXPECT_EQ(sent, OrderList({order("1", "WORKING"), order("2", "WORKING")}));
    EXPECT_EQ(source, OrderList({order("0", "WORKING"), order("1", "FILLED"), order("2", "CANCELLED")}));

    OrderList again = sent;
    EXPECT_EQ(again.entry(0), sent.entry(0));
    EXPECT_NE(source.entry(1), sent.entry(0));
}

std::vector<std::string> ids_of(const OrderList& list) {
    std::vector<std::string> out;
    for (const Order& o : list) out.push_back(o.order_id.value_or(""));
    return out;
}

// A book runs to thousands: every change, at either side of a run's edge,
// leaves each earlier copy as it was and the list as a plain vector would be.
TEST(OrderList, EveryCopyAnswersAsAPlainVectorAcrossItsRuns) {
    OrderList list;
    std::vector<std::string> model;
    std::vector<std::pair<OrderList, std::vector<std::string>>> copies;
    auto keep = [&] { copies.emplace_back(list, model); };
    for (int i = 0; i < 200; ++i) {
        list.push_back(order(std::to_string(i), "WORKING"));
        model.push_back(std::to_string(i));
        if (i % 37 == 0) keep();
    }
    for (std::size_t at : {0u, 63u, 64u, 65u, 127u, 128u, 150u}) {
        list.insert(at, order("in" + std::to_string(at), "WORKING"));
        model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), "in" + std::to_string(at));
        keep();
    }
    list.insert(list.size(), order("last", "WORKING"));
    model.push_back("last");
    keep();
    for (std::size_t at : {std::size_t{0}, std::size_t{63}, std::size_t{64}, std::size_t{130}, list.size() - 1}) {
        list.replace(at, order("re" + std::to_string(at), "FILLED"));
        model[at] = "re" + std::to_string(at);
        keep();
        const std::size_t next = at + 1 < list.size() ? at + 1 : 0;
        Order changed = list[next];
        changed.order_id = *changed.order_id + "e";
        list.replace(next, std::move(changed));
        model[next] += "e";
        keep();
    }
    for (auto& [copy, expected] : copies) {
        ASSERT_EQ(ids_of(copy), expected);
        ASSERT_EQ(copy.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            ASSERT_EQ(copy[i].order_id, expected[i]);
            ASSERT_EQ(copy.entry(i)->order_id, expected[i]);
            ASSERT_EQ(copy.begin()[static_cast<std::ptrdiff_t>(i)].order_id, expected[i]);
        }
    }
    // A run two lists share is the same entries in both; a copy shares them all.
    for (auto& [copy, expected] : copies)
        for (std::size_t i = 0; i < list.size(); ++i)
            for (std::size_t k = 0; k < list.shared_run(copy, i); ++k) ASSERT_EQ(list.entry(i + k), copy.entry(i + k));
    const OrderList again = list;
    for (std::size_t i = 0; i < list.size();) {
        const std::size_t shared = again.shared_run(list, i);
        ASSERT_GT(shared, 0u);
        i += shared;
    }
    EXPECT_EQ(copies.back().first, list);
    EXPECT_FALSE(copies.front().first == list);
    OrderList read_whole;
    for (const auto& id : model) read_whole.push_back(order(id, "WORKING"));
    EXPECT_FALSE(read_whole == list);  // the replaced ones are FILLED
}

}  // namespace
}  // namespace qmx
