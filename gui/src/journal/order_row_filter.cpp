#include "journal/order_row_filter.hpp"

#include <algorithm>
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

bool OrderRowFilter::follows(std::string_view account_id, const event::OrderListChange* change) const {
    return change && followed_ && followed_->book == change->book && followed_->sequence + 1 == change->sequence &&
           followed_->account_id == account_id;
}

// What the change must name of a list compared whole: the orders that are
// not simply the last one known of their id once the list is through.
bool OrderRowFilter::names_all_it_must(const OrderList& orders, const event::OrderListChange& change) {
    std::unordered_map<std::string_view, std::size_t> seen;
    auto named = change.visit.begin();
    for (std::size_t i = 0; i < orders.size(); ++i) {
        while (named != change.visit.end() && *named < i) ++named;
        const bool is_named = named != change.visit.end() && *named == i;
        const Order& o = orders[i];
        if (!o.order_id || o.version) {
            if (!is_named) return false;
            continue;
        }
        auto [at, first] = seen.try_emplace(*o.order_id, i);
        if (first) continue;
        // A shared id: both sightings must be named.
        if (!is_named || !std::binary_search(change.visit.begin(), change.visit.end(), at->second)) return false;
    }
    return true;
}

void OrderRowFilter::sift(std::string_view account_id, const OrderList& orders,
                          const std::function<void(std::vector<Order>)>& send, const event::OrderListChange* change) {
    std::lock_guard lock(mutex_);
    std::vector<Order> changed_ones;
    const bool named_only = follows(account_id, change);
    if (named_only) {
        for (std::size_t i : change->visit)
            if (i < orders.size() && changed(account_id, orders[i])) changed_ones.push_back(orders[i]);
    } else {
        for (const auto& order : orders)
            if (changed(account_id, order)) changed_ones.push_back(order);
    }
    if (change && (named_only || names_all_it_must(orders, *change)))
        followed_ = Followed{change->book, change->sequence, std::string(account_id)};
    else
        followed_.reset();
    if (!changed_ones.empty()) send(std::move(changed_ones));
}

void OrderRowFilter::forget(std::string_view account_id, const Order& order) {
    std::lock_guard lock(mutex_);
    if (!order.order_id) return;
    auto at = last_.find(*order.order_id);
    if (at != last_.end() && at->second.account_id == account_id && same_on_page(at->second.order, order)) {
        last_.erase(at);
        followed_.reset();  // its next sighting must be looked at, changed or not
    }
}

}  // namespace qmx::gui
