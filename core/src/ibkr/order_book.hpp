// The session's orders, each under its TWS order key: every open-order report
// and status seen so far, so that each orders event carries the whole list
// rather than the one order that changed (the account picture replaces its
// list whole).
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "ibkr/fetch.hpp"
#include "ibkr/tws/records.hpp"
#include "model/order.hpp"

namespace qmx::ibkr {

class OrderBook {
public:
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
    bool empty() const;

private:
    mutable std::mutex mutex_;
    std::map<tws::OrderKey, tws::OpenOrderReport> reports_;     // guarded by mutex_
    std::map<tws::OrderKey, tws::OrderStatusReport> statuses_;  // guarded by mutex_
    std::map<tws::OrderKey, tws::OrderRefusal> refusals_;       // guarded by mutex_
};

}  // namespace qmx::ibkr
