// The order journal's channel: every batch of orders the back-end sees goes
// to the "order-logger" thread, which writes it to orders.db. Callers only
// copy and enqueue; no caller ever waits for the disk.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "journal/orders_db.hpp"
#include "model/channel.hpp"
#include "model/order.hpp"

namespace qmx::gui {

struct OrderLogBatch {
    std::string account_id;  // the caller's account id, stored in every row
    std::vector<Order> orders;
};

// The stop value: the batches queued before it are written, those behind it never.
struct OrderLogShutdown {};

using OrderLogMessage = std::variant<OrderLogBatch, OrderLogShutdown>;
using OrderLogSender = Sender<OrderLogMessage>;
using OrderLogReceiver = Receiver<OrderLogMessage>;

// After a failed open or write the journal waits, then reopens the database
// and tries the same batch again; the wait doubles up to the longest.
struct OrderLoggerTimings {
    std::chrono::milliseconds first_retry{100};
    std::chrono::milliseconds longest_retry{5'000};
};

struct OrderLoggerOptions {
    OrderLoggerTimings timings;
    OrdersDbOpened on_open;  // tests only
};

// Sends one batch; an empty list sends nothing, and a thread that has ended
// loses the batch silently.
void log_orders(const OrderLogSender& tx, std::string_view account_id, const std::vector<Order>& orders);

// The thread body: writes batches to the database at db_path until Shutdown
// or until every sender is gone, and has then written each batch it read. A
// batch that cannot be written is kept and tried again until it is, or until
// the process ends. Reports only to standard error.
void run_order_logger(OrderLogReceiver rx, std::filesystem::path db_path, OrderLoggerOptions options = {});

// A new channel and a new detached "order-logger" thread on it; the error is
// "Failed to spawn order-logger thread: {}" with the system's text.
std::expected<OrderLogSender, std::string> start_order_logger(std::filesystem::path db_path,
                                                              OrderLoggerOptions options = {});

}  // namespace qmx::gui
