// A list of orders whose entries are shared, never copied: a copy of the list
// copies pointers, and an order that did not change is the same entry in
// every list that has it. A TWS session sends its whole book with each order
// message, so everything downstream (the account picture, its encoding, the
// journal) does work for the entries that changed, not for the book.
// Measured by BM_TwsOrderDay (tws_order_day_bench) and BM_TwsOrderListBurst
// (pump_publish_bench).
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
        const_iterator(const OrderList* list, std::size_t at) : list_(list), at_(at) {}

        reference operator*() const { return (*list_)[at_]; }
        pointer operator->() const { return &(*list_)[at_]; }
        reference operator[](difference_type n) const { return (*list_)[at_ + static_cast<std::size_t>(n)]; }
        const_iterator& operator++() { return ++at_, *this; }
        const_iterator operator++(int) { return const_iterator(list_, at_++); }
        const_iterator& operator--() { return --at_, *this; }
        const_iterator operator--(int) { return const_iterator(list_, at_--); }
        const_iterator& operator+=(difference_type n) { return at_ += static_cast<std::size_t>(n), *this; }
        const_iterator& operator-=(difference_type n) { return at_ -= static_cast<std::size_t>(n), *this; }
        friend const_iterator operator+(const_iterator i, difference_type n) { return i += n; }
        friend const_iterator operator+(difference_type n, const_iterator i) { return i += n; }
        friend const_iterator operator-(const_iterator i, difference_type n) { return i -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
            return static_cast<difference_type>(a.at_) - static_cast<difference_type>(b.at_);
        }
        friend bool operator==(const const_iterator&, const const_iterator&) = default;
        friend auto operator<=>(const const_iterator&, const const_iterator&) = default;

    private:
        const OrderList* list_ = nullptr;
        std::size_t at_ = 0;
    };
    using iterator = const_iterator;

    OrderList() = default;
    // A list read whole: each order becomes an entry of its own.
    OrderList(std::vector<Order> orders);
    OrderList(std::initializer_list<Order> orders);

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const Order& operator[](std::size_t i) const { return *entry(i); }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size_); }

    // The entry itself: the same pointer means the same order, unchanged.
    const Entry& entry(std::size_t i) const { return (*chunks_[i / CHUNK])[i % CHUNK]; }
    // From entry i on, how many entries are a run this list and `other` share
    // at the same places (each the same entry in both); 0 for none.
    std::size_t shared_run(const OrderList& other, std::size_t i) const;

    void clear();
    void push_back(Order order);
    void insert(std::size_t i, Order order);
    // Puts a changed order in place of entry i; other lists keep the old one.
    void replace(std::size_t i, Order order);
    // The same with an entry made before it joins the list: a changed copy
    // of an order costs one copy, not a copy and a move.
    void replace(std::size_t i, Entry entry);

    // By content, entry by entry.
    friend bool operator==(const OrderList& a, const OrderList& b);

private:
    // The entries in runs of CHUNK, each run shared by the copies of the list
    // until one of them changes it: a copy of a book of thousands touches a
    // pointer per run, not per order.
    static constexpr std::size_t CHUNK = 64;
    using Chunk = std::vector<Entry>;

    Chunk& own_chunk(std::size_t c);  // chunk c, copied first when another list has it
    void append(Entry entry);

    std::vector<std::shared_ptr<Chunk>> chunks_;  // all but the last hold CHUNK entries; none is empty
    std::size_t size_ = 0;
};

}  // namespace qmx
