// A list of orders whose entries are shared, never copied: a copy of the list
// copies pointers, and an order that did not change is the same entry in
// every list that has it. A TWS session sends its whole book with each order
// message, so everything downstream (the account picture, its encoding, the
// journal) does work for the entries that changed, not for the book.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <vector>

#include "model/order.hpp"

namespace qmx {

class OrderList {
public:
    // One order, never changed once in a list; shared by the lists that have it.
    using Entry = std::shared_ptr<const Order>;
    using value_type = Order;
    using size_type = std::size_t;
    using reference = const Order&;
    using const_reference = const Order&;

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = Order;
        using difference_type = std::ptrdiff_t;
        using pointer = const Order*;
        using reference = const Order&;

        const_iterator() = default;
        explicit const_iterator(std::vector<Entry>::const_iterator at) : at_(at) {}

        reference operator*() const { return **at_; }
        pointer operator->() const { return at_->get(); }
        reference operator[](difference_type n) const { return *at_[n]; }
        const_iterator& operator++() { return ++at_, *this; }
        const_iterator operator++(int) { return const_iterator(at_++); }
        const_iterator& operator--() { return --at_, *this; }
        const_iterator operator--(int) { return const_iterator(at_--); }
        const_iterator& operator+=(difference_type n) { return at_ += n, *this; }
        const_iterator& operator-=(difference_type n) { return at_ -= n, *this; }
        friend const_iterator operator+(const_iterator i, difference_type n) { return i += n; }
        friend const_iterator operator+(difference_type n, const_iterator i) { return i += n; }
        friend const_iterator operator-(const_iterator i, difference_type n) { return i -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) { return a.at_ - b.at_; }
        friend bool operator==(const const_iterator&, const const_iterator&) = default;
        friend auto operator<=>(const const_iterator&, const const_iterator&) = default;

    private:
        std::vector<Entry>::const_iterator at_;
    };
    using iterator = const_iterator;

    OrderList() = default;
    // A list read whole: each order becomes an entry of its own.
    OrderList(std::vector<Order> orders);
    OrderList(std::initializer_list<Order> orders);

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const Order& operator[](std::size_t i) const { return *entries_[i]; }
    const_iterator begin() const { return const_iterator(entries_.begin()); }
    const_iterator end() const { return const_iterator(entries_.end()); }

    // The entry itself: the same pointer means the same order, unchanged.
    const Entry& entry(std::size_t i) const { return entries_[i]; }

    void clear() { entries_.clear(); }
    void push_back(Order order);
    void insert(std::size_t i, Order order);
    // Puts a changed order in place of entry i; other lists keep the old one.
    void replace(std::size_t i, Order order);
    // A copy of entry i to change in place; lists that had it keep the old one.
    Order& edit(std::size_t i);

    // By content, entry by entry.
    friend bool operator==(const OrderList& a, const OrderList& b);

private:
    std::vector<Entry> entries_;  // never null
};

}  // namespace qmx
