/*
 * Keeps the latest report and status and the first refusal for each order key, and builds from
 * them a sorted list with one order per key. Each change stores its input and then rebuilds only
 * the entry under its key; the public methods hold the mutex throughout.
 */
#include "ibkr/order_book.hpp"

#include <algorithm>
#include <atomic>
#include <optional>

#include "ibkr/mappings.hpp"

namespace qmx::ibkr {

namespace {
// Atomic, so books made on different threads still get different ids; the first is 1.
std::atomic<std::uint64_t> books_made{0};
}

OrderBook::OrderBook() : id_(++books_made) {}

void OrderBook::open_order(const tws::OpenOrderReport& report) {
    std::lock_guard lock(mutex_);
    const auto key = tws::order_key(report);
    reports_[key] = report;
    rebuild_locked(key);
}

bool OrderBook::order_status(const tws::OrderStatusReport& status) {
    std::lock_guard lock(mutex_);
    const auto key = tws::order_key(status);
    statuses_[key] = status;
    // A status that comes before its order is kept, and open_order picks it up when the report
    // arrives.
    if (!reports_.contains(key)) return false;
    rebuild_locked(key);
    return true;
}

bool OrderBook::refused(const tws::OrderRefusal& refusal) {
    std::lock_guard lock(mutex_);
    const auto key = tws::order_key(refusal.order_id, refusal.client_id, 0);
    // emplace leaves an existing refusal alone, so a repeat changes nothing and returns false.
    if (!refusals_.emplace(key, refusal).second) return false;
    rebuild_locked(key);
    return true;
}

void OrderBook::merge(const std::vector<OpenOrderEntry>& entries) {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries) {
        const auto key = tws::order_key(e.report);
        reports_[key] = e.report;
        if (e.status) statuses_[key] = *e.status;
        rebuild_locked(key);
    }
}

OrderList OrderBook::orders() const {
    std::lock_guard lock(mutex_);
    return list_;
}

event::Orders OrderBook::list_after(const tws::OrderKey& changed, std::string account_id) {
    std::lock_guard lock(mutex_);
    event::OrderListChange change{.book = id_, .sequence = ++lists_, .visit = {}};
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        const bool shares = i > 0 && std::get<0>(keys_[i - 1]) == std::get<0>(keys_[i]);
        // Orders sharing an id are all visited, each once. With ids 0, 0, 5 and a change to the 5,
        // the second 0 adds 0 and 1, then the 5 adds 2.
        if (shares && (change.visit.empty() || change.visit.back() != i - 1)) change.visit.push_back(i - 1);
        if (shares || keys_[i] == changed) change.visit.push_back(i);
    }
    return {std::move(account_id), list_, std::move(change)};
}

void OrderBook::rebuild_locked(const tws::OrderKey& key) {
    const auto report = reports_.find(key);
    const auto refusal = refusals_.find(key);
    if (report == reports_.end() && refusal == refusals_.end()) return;
    Order order;
    if (report == reports_.end()) {
        order = order_from_refusal(refusal->second);
    } else {
        const auto s = statuses_.find(key);
        order = order_from_tws(report->second, s == statuses_.end() ? std::nullopt : std::optional(s->second));
        // Applied after every rebuild, so a later report or status cannot undo the rejection.
        if (refusal != refusals_.end()) mark_refused(order, refusal->second);
    }
    // One index serves both keys_ and list_, so an insert must go into both at the same place.
    const auto at = std::lower_bound(keys_.begin(), keys_.end(), key);
    const auto i = static_cast<std::size_t>(at - keys_.begin());
    if (at != keys_.end() && *at == key) {
        list_.replace(i, std::move(order));
    } else {
        keys_.insert(at, key);
        list_.insert(i, std::move(order));
    }
}

bool OrderBook::empty() const {
    std::lock_guard lock(mutex_);
    return keys_.empty();
}

}  // namespace qmx::ibkr
