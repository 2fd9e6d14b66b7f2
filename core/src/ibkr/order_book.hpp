// The session's orders, each under its TWS order key: every open-order report
// and status seen so far, so that each orders event carries the whole list
// rather than the one order that changed (the account picture replaces its
// list whole). The list is kept built: a change builds its own order again,
// and every other entry is shared with the lists sent before. Each list names
// what changed since the one before, so the journal compares only that.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ibkr/fetch.hpp"
#include "ibkr/tws/records.hpp"
#include "model/broker_event.hpp"
#include "model/order_list.hpp"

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
    OrderList orders() const;
    // The whole list after the order under `changed` changed, naming what
    // differs from the book's previous list.
    event::Orders list_after(const tws::OrderKey& changed, std::string account_id);
    bool empty() const;

private:
    // Builds the order under `key` again from what is known of it, in its place.
    void rebuild_locked(const tws::OrderKey& key);

    const std::uint64_t id_;  // tells this book's lists from another's
    mutable std::mutex mutex_;
    std::map<tws::OrderKey, tws::OpenOrderReport> reports_;     // guarded by mutex_
    std::map<tws::OrderKey, tws::OrderStatusReport> statuses_;  // guarded by mutex_
    std::map<tws::OrderKey, tws::OrderRefusal> refusals_;       // guarded by mutex_
    // Ascending, one per order with a report or a refusal; orders sharing an
    // id (other clients', or entered by hand in TWS as id 0) stand side by side.
    std::vector<tws::OrderKey> keys_;  // guarded by mutex_
    OrderList list_;                   // guarded by mutex_; the order under each of keys_
    std::uint64_t lists_ = 0;          // guarded by mutex_; lists made by list_after
};

}  // namespace qmx::ibkr
