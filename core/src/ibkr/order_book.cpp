#include "ibkr/order_book.hpp"

#include "ibkr/mappings.hpp"

namespace qmx::ibkr {

void OrderBook::open_order(const tws::OpenOrderReport& report) {
    std::lock_guard lock(mutex_);
    reports_[report.order_id] = report;
}

bool OrderBook::order_status(const tws::OrderStatusReport& status) {
    std::lock_guard lock(mutex_);
    statuses_[status.order_id] = status;
    return reports_.contains(status.order_id);
}

void OrderBook::merge(const std::vector<OpenOrderEntry>& entries) {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries) {
        reports_[e.report.order_id] = e.report;
        if (e.status) statuses_[e.report.order_id] = *e.status;
    }
}

std::vector<Order> OrderBook::orders() const {
    std::lock_guard lock(mutex_);
    std::vector<Order> out;
    out.reserve(reports_.size());
    for (const auto& [id, report] : reports_) {
        auto s = statuses_.find(id);
        out.push_back(order_from_tws(report, s == statuses_.end() ? std::nullopt : std::optional(s->second)));
    }
    return out;
}

bool OrderBook::empty() const {
    std::lock_guard lock(mutex_);
    return reports_.empty();
}

}  // namespace qmx::ibkr
