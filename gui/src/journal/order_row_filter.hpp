// Which sightings of an order become a row in the journal. A broker that
// lists its orders whole with every change of any of them (orders without a
// version) adds a row only for an order whose row would differ from the last
// one sent for it; a sighting with a version always replaces its row.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/order.hpp"

namespace qmx::gui {

class OrderRowFilter {
public:
    // Calls `send` with the sightings of the list to be written, in list
    // order (none: not called); they are then the last ones known. `send`
    // runs under the filter's lock, so the channel keeps the order in which
    // sightings became the last ones known. An unchanged order costs a lookup
    // and a comparison of its fields, never an encoding.
    void sift(std::string_view account_id, const std::vector<Order>& orders,
              const std::function<void(std::vector<Order>)>& send);
    // A row of the order was dropped unwritten: when it is still the last one
    // known, its next sighting is written again.
    void forget(std::string_view account_id, const Order& order);

private:
    bool changed(std::string_view account_id, const Order& order);

    struct LastRow {
        std::string account_id;
        Order order;
    };
    // Taken inside the senders' own locks (GuiState::order_log_tx), never around them.
    std::mutex mutex_;
    std::unordered_map<std::string, LastRow> last_;  // guarded by mutex_; per order id
};

}  // namespace qmx::gui
