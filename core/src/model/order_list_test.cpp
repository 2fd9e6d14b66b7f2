#include "model/order_list.hpp"

#include <gtest/gtest.h>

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
    source.edit(1).status = "CANCELLED";
    source.insert(0, order("0", "WORKING"));
    EXPECT_EQ(sent, OrderList({order("1", "WORKING"), order("2", "WORKING")}));
    EXPECT_EQ(source, OrderList({order("0", "WORKING"), order("1", "FILLED"), order("2", "CANCELLED")}));

    OrderList again = sent;
    EXPECT_EQ(again.entry(0), sent.entry(0));
    EXPECT_NE(source.entry(1), sent.entry(0));
}

}  // namespace
}  // namespace qmx
