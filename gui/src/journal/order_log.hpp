// The order journal's channel: every batch of orders the back-end sees goes
// to the "order-logger" thread, which writes it to orders.db. Callers only
// copy and enqueue; no caller ever waits for the disk.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/channel.hpp"
#include "model/order.hpp"

namespace qmx::gui {

struct OrderLogBatch {
    std::string account_id;  // the caller's account id, stored in every row
    std::vector<Order> orders;
};

// The stop value; batches queued behind it are never written.
struct OrderLogShutdown {};

using OrderLogMessage = std::variant<OrderLogBatch, OrderLogShutdown>;
using OrderLogSender = Sender<OrderLogMessage>;
using OrderLogReceiver = Receiver<OrderLogMessage>;

// Sends one batch; an empty list sends nothing, and a thread that has ended
// loses the batch silently.
void log_orders(const OrderLogSender& tx, std::string_view account_id, const std::vector<Order>& orders);

// The thread body: opens the database at db_path and writes batches until
// Shutdown or until every sender is gone. Reports only to standard error.
void run_order_logger(OrderLogReceiver rx, std::filesystem::path db_path);

// A new channel and a new detached "order-logger" thread on it; the error is
// "Failed to spawn order-logger thread: {}" with the system's text.
std::expected<OrderLogSender, std::string> start_order_logger(std::filesystem::path db_path);

}  // namespace qmx::gui
