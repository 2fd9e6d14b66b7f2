// The session's orders, each under its TWS order key: every open-order report
// and status seen so far, so that each orders event carries the whole list
// rather than the one order that changed (the account picture replaces its
// list whole). Each list names what changed since the one before, so the
// journal compares only that.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ibkr/fetch.hpp"
#include "ibkr/tws/records.hpp"
#include "model/broker_event.hpp"
#include "model/order.hpp"

namespace qmx::ibkr {

class OrderBook {
public:
    OrderBook();

    // Stores the order and pairs it with the last status seen for its id.
    void open_order(const tws::OpenOrderReport& report);
    // Stores the status; true when its order is known, so the list changed.
    bool order_status(const tws::OrderStatusReport& status);
    // Marks the order rejected for good, known from a report or only from
    // what we sent; true the first time.
    bool refused(const tws::OrderRefusal& refusal);
    // Folds in a complete open-orders read.
    void merge(const std::vector<OpenOrderEntry>& entries);
    // Every known order, by ascending id.
    std::vector<Order> orders() const;
    // The whole list after the order under `changed` changed, naming what
    // differs from the book's previous list.
    event::Orders list_after(const tws::OrderKey& changed, std::string account_id);
    bool empty() const;

private:
    std::vector<Order> orders_locked(const tws::OrderKey* changed, std::vector<std::size_t>* visit) const;

    const std::uint64_t id_;  // tells this book's lists from another's
    mutable std::mutex mutex_;
    std::map<tws::OrderKey, tws::OpenOrderReport> reports_;     // guarded by mutex_
    std::map<tws::OrderKey, tws::OrderStatusReport> statuses_;  // guarded by mutex_
    std::map<tws::OrderKey, tws::OrderRefusal> refusals_;       // guarded by mutex_
    std::uint64_t lists_ = 0;                                   // guarded by mutex_; lists made by list_after
};

}  // namespace qmx::ibkr
