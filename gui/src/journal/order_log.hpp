// The order journal's channel: every batch of orders the back-end sees goes
// to the "order-logger" thread, which writes it to orders.db. Callers only
// copy and enqueue; no caller ever waits for the disk.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/channel.hpp"
#include "journal/order_row_filter.hpp"
#include "journal/orders_db.hpp"
#include "model/order.hpp"

namespace qmx::gui {

struct OrderLogBatch {
    std::string account_id;  // the caller's account id, stored in every row
    std::vector<Order> orders;
};

// The stop value: the batches queued before it are written, those behind it never.
struct OrderLogShutdown {};

using OrderLogMessage = std::variant<OrderLogBatch, OrderLogShutdown>;

// The journal's channel ends share one filter: log_orders sends only the
// sightings that become rows, and the thread forgets what it had to drop.
class OrderLogSender : public Sender<OrderLogMessage> {
public:
    OrderLogSender() = default;
    OrderLogSender(Sender<OrderLogMessage> tx, std::shared_ptr<OrderRowFilter> filter)
        : Sender<OrderLogMessage>(std::move(tx)), filter_(std::move(filter)) {}
    OrderRowFilter* filter() const { return filter_.get(); }

private:
    std::shared_ptr<OrderRowFilter> filter_;
};

class OrderLogReceiver : public Receiver<OrderLogMessage> {
public:
    OrderLogReceiver(Receiver<OrderLogMessage> rx, std::shared_ptr<OrderRowFilter> filter)
        : Receiver<OrderLogMessage>(std::move(rx)), filter_(std::move(filter)) {}
    OrderRowFilter* filter() const { return filter_.get(); }

private:
    std::shared_ptr<OrderRowFilter> filter_;
};

// A new channel for one journal, with its filter.
std::pair<OrderLogSender, OrderLogReceiver> make_order_log_channel();

// After a failed open or write the journal waits, then reopens the database
// and tries the same batch again; the wait doubles up to the longest.
struct OrderLoggerTimings {
    std::chrono::milliseconds first_retry{100};
    std::chrono::milliseconds longest_retry{5'000};
    // A stopped journal whose database another program holds (a lock, not a
    // fault) keeps trying this long, so an exit can still write its orders.
    std::chrono::milliseconds held_after_end{30'000};
};

// The longest a stopped journal goes on against a database another program
// holds: the try under way when it is stopped, the time it keeps trying,
// then its last pause and try. An exit that waits for the journal must wait
// longer, or the journal's line naming the orders it could not write is lost.
constexpr std::chrono::milliseconds longest_stopped_retries(const OrderLoggerTimings& t) {
    return t.held_after_end + t.longest_retry + 2 * std::chrono::milliseconds(ORDERS_DB_BUSY_TIMEOUT_MS);
}

// What the journal's first try to open its database came to, so that the
// connect can tell the trader when orders are not being journalled.
class OrderLogOpening {
public:
    void settle(std::optional<std::string> failure);
    // The first try's error text; none once it opened, or when it is still
    // not known after `limit`.
    std::optional<std::string> failure_within(std::chrono::milliseconds limit);

private:
    std::mutex mutex_;
    std::condition_variable settled_;
    bool known_ = false;                  // guarded by mutex_
    std::optional<std::string> failure_;  // guarded by mutex_
};

// How long a connect waits for that first try once its own work is done.
inline constexpr std::chrono::milliseconds ORDER_LOG_OPEN_WAIT{3'000};

// While the database fails, the rows held for it stay below this; past it
// rows that a newer one of the same order supersedes are dropped first, then
// the oldest, and named in the log.
inline constexpr std::size_t ORDER_LOG_MAX_HELD_ROWS = 50'000;

struct OrderLoggerOptions {
    OrderLoggerTimings timings;
    OrdersDbOpened on_open;  // tests only
    std::size_t max_held_rows = ORDER_LOG_MAX_HELD_ROWS;
    std::shared_ptr<OrderLogOpening> opening;  // settled after the first try, when given
};

// Sends one batch of the list's sightings that become rows (see
// OrderRowFilter); an empty list sends nothing, and a thread that has ended
// loses the batch silently.
// With the list's change, only the orders it names are compared when the
// journal saw the list before it.
void log_orders(const OrderLogSender& tx, std::string_view account_id, const OrderList& orders,
                const event::OrderListChange* change = nullptr);

// The thread body: writes batches to the database at db_path until Shutdown
// or until every sender is gone. A batch that cannot be written is kept and
// tried again until it is; once
// stopped, a failing journal tries once more, then ends, naming in the log
// what it could not write. Reports only to standard error.
void run_order_logger(OrderLogReceiver rx, std::filesystem::path db_path, OrderLoggerOptions options = {});

// A new channel and a new detached "order-logger" thread on it; the error is
// "Failed to spawn order-logger thread: {}" with the system's text.
std::expected<OrderLogSender, std::string> start_order_logger(std::filesystem::path db_path,
                                                              OrderLoggerOptions options = {});

}  // namespace qmx::gui
