#include "journal/order_row_filter.hpp"

#include <bit>
#include <cstdint>

#include "model/page_json.hpp"
#include "model/record_fields.hpp"

namespace qmx::gui {

namespace {

// Equal here means written alike: numbers compared bit for bit (0 and -0
// are written differently).
bool same_value(const std::optional<double>& a, const std::optional<double>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || std::bit_cast<std::uint64_t>(*a) == std::bit_cast<std::uint64_t>(*b);
}
template <class T>
bool same_value(const std::optional<T>& a, const std::optional<T>& b) {
    return a == b;
}

template <class R>
bool same_on_page(const R& a, const R& b);

template <class R>
bool same_value(const std::optional<std::vector<R>>& a, const std::optional<std::vector<R>>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    if (a->size() != b->size()) return false;
    for (std::size_t i = 0; i < a->size(); ++i)
        if (!same_on_page((*a)[i], (*b)[i])) return false;
    return true;
}

// Every field the page's form writes holds the same value: the same text.
template <class R>
bool same_on_page(const R& a, const R& b) {
    bool same = true;
    for_each_field<R>([&](const auto& f) {
        if (same && f.on_page == OnPage::Yes) same = same_value(f.of(a), f.of(b));
    });
    return same;
}

}  // namespace

bool OrderRowFilter::changed(std::string_view account_id, const Order& order) {
    if (!order.order_id || order.version) return true;
    auto at = last_.find(*order.order_id);
    if (at == last_.end()) {
        // An order that cannot be encoded cannot be compared either: written every time.
        if (!serialize_order(order).empty()) last_.emplace(*order.order_id, LastRow{std::string(account_id), order});
        return true;
    }
    LastRow& last = at->second;
    if (last.account_id == account_id && same_on_page(last.order, order)) return false;
    // Different values may still be written alike (every non-finite number is null).
    std::string text = serialize_order(order);
    bool differs = last.account_id != account_id || text != serialize_order(last.order);
    last.account_id = account_id;
    last.order = order;
    if (text.empty()) last_.erase(at);
    return differs || text.empty();
}

void OrderRowFilter::sift(std::string_view account_id, const std::vector<Order>& orders,
                          const std::function<void(std::vector<Order>)>& send) {
    std::lock_guard lock(mutex_);
    std::vector<Order> changed_ones;
    for (const auto& order : orders)
        if (changed(account_id, order)) changed_ones.push_back(order);
    if (!changed_ones.empty()) send(std::move(changed_ones));
}

void OrderRowFilter::forget(std::string_view account_id, const Order& order) {
    std::lock_guard lock(mutex_);
    if (!order.order_id) return;
    auto at = last_.find(*order.order_id);
    if (at != last_.end() && at->second.account_id == account_id && same_on_page(at->second.order, order))
        last_.erase(at);
}

}  // namespace qmx::gui
