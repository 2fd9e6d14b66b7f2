#include "model/order_list.hpp"

#include <algorithm>

namespace qmx {

namespace {
OrderList::Entry entry_of(Order order) { return std::make_shared<const Order>(std::move(order)); }
}  // namespace

OrderList::OrderList(std::vector<Order> orders) {
    entries_.reserve(orders.size());
    for (auto& o : orders) entries_.push_back(entry_of(std::move(o)));
}

OrderList::OrderList(std::initializer_list<Order> orders) {
    entries_.reserve(orders.size());
    for (const auto& o : orders) entries_.push_back(entry_of(o));
}

void OrderList::push_back(Order order) { entries_.push_back(entry_of(std::move(order))); }

void OrderList::insert(std::size_t i, Order order) {
    entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(i), entry_of(std::move(order)));
}

void OrderList::replace(std::size_t i, Order order) { entries_[i] = entry_of(std::move(order)); }

Order& OrderList::edit(std::size_t i) {
    auto copy = std::make_shared<Order>(*entries_[i]);
    Order& out = *copy;
    entries_[i] = std::move(copy);
    return out;
}

bool operator==(const OrderList& a, const OrderList& b) {
    return std::equal(a.entries_.begin(), a.entries_.end(), b.entries_.begin(), b.entries_.end(),
                      [](const OrderList::Entry& x, const OrderList::Entry& y) { return x == y || *x == *y; });
}

}  // namespace qmx
