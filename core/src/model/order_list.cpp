/*
 * Stores orders as runs of shared pointers and copies a run only when a list is about to change
 * one that another list still holds. Changes inside a run go through own_chunk, so earlier copies
 * of the list keep what they had. Comparison uses the same sharing to skip runs both lists hold.
 */
#include "model/order_list.hpp"

#include <algorithm>

#include "base/sole_holder.hpp"

namespace qmx {

namespace {
OrderList::Entry entry_of(Order order) { return std::make_shared<const Order>(std::move(order)); }
}  // namespace

OrderList::OrderList(std::vector<Order> orders) {
    // Rounds up to whole runs: 65 orders give (65 + 63) / 64 = 2.
    chunks_.reserve((orders.size() + CHUNK - 1) / CHUNK);
    for (auto& o : orders) append(entry_of(std::move(o)));
}

OrderList::OrderList(std::initializer_list<Order> orders) {
    for (const auto& o : orders) append(entry_of(o));
}

void OrderList::clear() {
    chunks_.clear();
    size_ = 0;
}

OrderList::Chunk& OrderList::own_chunk(std::size_t c) {
    auto& chunk = chunks_[c];
    // Copies the run's pointers, not its orders, which stay shared.
    if (!sole_holder(chunk)) chunk = std::make_shared<Chunk>(*chunk);
    return *chunk;
}

void OrderList::append(Entry entry) {
    // True for an empty list and whenever the last run is full, as at size 64.
    if (size_ % CHUNK == 0) {
        chunks_.push_back(std::make_shared<Chunk>());
        chunks_.back()->reserve(CHUNK);
    }
    own_chunk(chunks_.size() - 1).push_back(std::move(entry));
    ++size_;
}

void OrderList::push_back(Order order) { append(entry_of(std::move(order))); }

void OrderList::insert(std::size_t i, Order order) {
    // The runs from i's on are laid out again; a book's new orders come last,
    // where that is one run.
    const std::size_t first = i / CHUNK;
    std::vector<Entry> rest;
    rest.reserve(size_ - first * CHUNK + 1);
    for (std::size_t c = first; c < chunks_.size(); ++c)
        rest.insert(rest.end(), chunks_[c]->begin(), chunks_[c]->end());
    // For i = 130, first is 2, rest starts at entry 128 and the new order goes in at position 2.
    rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(i - first * CHUNK), entry_of(std::move(order)));
    chunks_.resize(first);
    // append finds run edges from size_, so it must match the runs kept.
    size_ = first * CHUNK;
    for (auto& e : rest) append(std::move(e));
}

void OrderList::replace(std::size_t i, Order order) { own_chunk(i / CHUNK)[i % CHUNK] = entry_of(std::move(order)); }

void OrderList::replace(std::size_t i, Entry entry) { own_chunk(i / CHUNK)[i % CHUNK] = std::move(entry); }

std::size_t OrderList::shared_run(const OrderList& other, std::size_t i) const {
    const std::size_t c = i / CHUNK;
    if (i % CHUNK != 0 || c >= chunks_.size() || c >= other.chunks_.size() || chunks_[c] != other.chunks_[c]) return 0;
    return chunks_[c]->size();
}

bool operator==(const OrderList& a, const OrderList& b) {
    // Equal sizes mean runs of equal number and length, so b can be indexed by a's runs.
    if (a.size_ != b.size_) return false;
    for (std::size_t c = 0; c < a.chunks_.size(); ++c) {
        if (a.chunks_[c] == b.chunks_[c]) continue;
        if (!std::equal(a.chunks_[c]->begin(), a.chunks_[c]->end(), b.chunks_[c]->begin(), b.chunks_[c]->end(),
                        [](const OrderList::Entry& x, const OrderList::Entry& y) { return x == y || *x == *y; }))
            return false;
    }
    return true;
}

}  // namespace qmx
