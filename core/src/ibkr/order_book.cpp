#include "ibkr/order_book.hpp"

#include "ibkr/mappings.hpp"

namespace qmx::ibkr {

void OrderBook::open_order(const tws::OpenOrderReport& report) {
    std::lock_guard lock(mutex_);
    reports_[tws::order_key(report)] = report;
}

bool OrderBook::order_status(const tws::OrderStatusReport& status) {
    std::lock_guard lock(mutex_);
    const auto key = tws::order_key(status);
    statuses_[key] = status;
    return reports_.contains(key);
}

bool OrderBook::refused(const tws::OrderRefusal& refusal) {
    std::lock_guard lock(mutex_);
    return refusals_.emplace(tws::order_key(refusal.order_id, refusal.client_id, 0), refusal).second;
}

void OrderBook::merge(const std::vector<OpenOrderEntry>& entries) {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries) {
        const auto key = tws::order_key(e.report);
        reports_[key] = e.report;
        if (e.status) statuses_[key] = *e.status;
    }
}

std::vector<Order> OrderBook::orders() const {
    std::lock_guard lock(mutex_);
    std::vector<Order> out;
    out.reserve(reports_.size() + refusals_.size());
    auto refusal = refusals_.begin();
    // Both maps are in key order: merge them so the list stays by ascending id.
    auto add_refused_before = [&](const tws::OrderKey* key) {
        for (; refusal != refusals_.end() && (!key || refusal->first < *key); ++refusal) {
            if (!reports_.contains(refusal->first)) out.push_back(order_from_refusal(refusal->second));
        }
    };
    for (const auto& [key, report] : reports_) {
        add_refused_before(&key);
        auto s = statuses_.find(key);
        Order o = order_from_tws(report, s == statuses_.end() ? std::nullopt : std::optional(s->second));
        if (auto r = refusals_.find(key); r != refusals_.end()) mark_refused(o, r->second);
        out.push_back(std::move(o));
    }
    add_refused_before(nullptr);
    return out;
}

bool OrderBook::empty() const {
    std::lock_guard lock(mutex_);
    return reports_.empty() && refusals_.empty();
}

}  // namespace qmx::ibkr
