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
    out.reserve(reports_.size());
    for (const auto& [key, report] : reports_) {
        auto s = statuses_.find(key);
        out.push_back(order_from_tws(report, s == statuses_.end() ? std::nullopt : std::optional(s->second)));
    }
    return out;
}

bool OrderBook::empty() const {
    std::lock_guard lock(mutex_);
    return reports_.empty();
}

}  // namespace qmx::ibkr
