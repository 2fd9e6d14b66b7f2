#include "ibkr/order_book.hpp"

#include <atomic>

#include "ibkr/mappings.hpp"

namespace qmx::ibkr {

namespace {
std::atomic<std::uint64_t> books_made{0};
}

OrderBook::OrderBook() : id_(++books_made) {}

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
    return orders_locked(nullptr, nullptr);
}

event::Orders OrderBook::list_after(const tws::OrderKey& changed, std::string account_id) {
    std::lock_guard lock(mutex_);
    event::OrderListChange change{.book = id_, .sequence = ++lists_, .visit = {}};
    auto orders = orders_locked(&changed, &change.visit);
    return {std::move(account_id), std::move(orders), std::move(change)};
}

std::vector<Order> OrderBook::orders_locked(const tws::OrderKey* changed, std::vector<std::size_t>* visit) const {
    std::vector<Order> out;
    out.reserve(reports_.size() + refusals_.size());
    // Keys are in order, so orders sharing an id (other clients', or entered
    // by hand in TWS as id 0) stand side by side.
    std::optional<int> last_id;
    auto add = [&](const tws::OrderKey& key, Order o) {
        const int id = std::get<0>(key);
        if (visit) {
            const bool shares = last_id == id;
            if (shares && (visit->empty() || visit->back() != out.size() - 1)) visit->push_back(out.size() - 1);
            if (shares || key == *changed) visit->push_back(out.size());
        }
        last_id = id;
        out.push_back(std::move(o));
    };
    auto refusal = refusals_.begin();
    // Both maps are in key order: merge them so the list stays by ascending id.
    auto add_refused_before = [&](const tws::OrderKey* key) {
        for (; refusal != refusals_.end() && (!key || refusal->first < *key); ++refusal) {
            if (!reports_.contains(refusal->first)) add(refusal->first, order_from_refusal(refusal->second));
        }
    };
    for (const auto& [key, report] : reports_) {
        add_refused_before(&key);
        auto s = statuses_.find(key);
        Order o = order_from_tws(report, s == statuses_.end() ? std::nullopt : std::optional(s->second));
        if (auto r = refusals_.find(key); r != refusals_.end()) mark_refused(o, r->second);
        add(key, std::move(o));
    }
    add_refused_before(nullptr);
    return out;
}

bool OrderBook::empty() const {
    std::lock_guard lock(mutex_);
    return reports_.empty() && refusals_.empty();
}

}  // namespace qmx::ibkr
