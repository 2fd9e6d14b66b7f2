#include "journal/order_log.hpp"

#include <pthread.h>

#include <system_error>
#include <thread>

#include "journal/orders_db.hpp"
#include "model/debug_switch.hpp"

namespace qmx::gui {

void log_orders(const OrderLogSender& tx, std::string_view account_id, const std::vector<Order>& orders) {
    if (orders.empty()) return;
    tx.send(OrderLogBatch{std::string(account_id), orders});
}

namespace {

void write_batch(OrdersDb& db, const OrderLogBatch& batch) {
    for (const auto& order : batch.orders) {
        if (auto r = db.insert(batch.account_id, order); !r) {
            // The rest of the batch goes with the failing order; earlier rows stay.
            log_line("[order-logger] insert error: " + r.error());
            return;
        }
    }
}

}  // namespace

void run_order_logger(OrderLogReceiver rx, std::filesystem::path db_path) {
    auto db = OrdersDb::open(db_path);
    if (!db) {
        log_line("[order-logger] thread error: " + db.error());
        return;
    }
    log_line("[order-logger] started, db=" + db_path.string());
    while (auto message = rx.recv()) {
        if (std::holds_alternative<OrderLogShutdown>(*message)) break;
        write_batch(*db, std::get<OrderLogBatch>(*message));
    }
    log_line("[order-logger] shutting down");
}

std::expected<OrderLogSender, std::string> start_order_logger(std::filesystem::path db_path) {
    auto [tx, rx] = make_channel<OrderLogMessage>();
    try {
        std::thread([rx = std::move(rx), path = std::move(db_path)]() mutable {
            pthread_setname_np(pthread_self(), "order-logger");
            try {
                run_order_logger(std::move(rx), std::move(path));
            } catch (const std::exception& e) {
                log_line(std::string("[order-logger] thread error: ") + e.what());
            } catch (...) {
                log_line("[order-logger] thread error: unknown exception");
            }
        }).detach();
    } catch (const std::system_error& e) {
        return std::unexpected(std::string("Failed to spawn order-logger thread: ") + e.what());
    }
    return std::move(tx);
}

}  // namespace qmx::gui
