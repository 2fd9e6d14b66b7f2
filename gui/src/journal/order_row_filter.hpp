// Which sightings of an order become a row in the journal. A broker that
// lists its orders whole with every change of any of them (orders without a
// version) adds a row only for an order whose row would differ from the last
// one sent for it; a sighting with a version always replaces its row.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/broker_event.hpp"
#include "model/order.hpp"
#include "model/order_list.hpp"

namespace qmx::gui {

class OrderRowFilter {
public:
    // Calls `send` with the sightings of the list to be written, in list
    // order (none: not called); they are then the last ones known. `send`
    // runs under the filter's lock, so the channel keeps the order in which
    // sightings became the last ones known. An unchanged order costs a lookup
    // and a comparison of its fields, never an encoding.
    //
    // With a change that follows the last list sifted (same book, the next
    // number, the same account, and nothing else changed what is known in
    // between), only the orders it names are looked at: every other one is
    // as that list had it, and so already the last one known.
    void sift(std::string_view account_id, const OrderList& orders, const std::function<void(std::vector<Order>)>& send,
              const event::OrderListChange* change = nullptr);
    // A row of the order was dropped unwritten: when it is still the last one
    // known, its next sighting is written again.
    void forget(std::string_view account_id, const Order& order);

private:
    bool changed(std::string_view account_id, const Order& order);
    bool follows(std::string_view account_id, const event::OrderListChange* change) const;
    static bool names_all_it_must(const OrderList& orders, const event::OrderListChange& change);

    struct LastRow {
        std::string account_id;
        Order order;
    };
    // Taken inside the senders' own locks (GuiState::order_log_tx), never around them.
    std::mutex mutex_;
    std::unordered_map<std::string, LastRow> last_;  // guarded by mutex_; per order id
    // The book list whose every order is the last one known, until something
    // else changes what is known.
    struct Followed {
        std::uint64_t book = 0;
        std::uint64_t sequence = 0;
        std::string account_id;
    };
    std::optional<Followed> followed_;  // guarded by mutex_
};

}  // namespace qmx::gui
