#include "journal/order_log.hpp"

#include <pthread.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <system_error>
#include <thread>

#include "journal/journal_threads.hpp"
#include "model/debug_switch.hpp"

namespace qmx::gui {

void log_orders(const OrderLogSender& tx, std::string_view account_id, const std::vector<Order>& orders) {
    if (orders.empty()) return;
    tx.send(OrderLogBatch{std::string(account_id), orders});
}

namespace {

// One logger thread: what it has read and not yet written, and the state of
// its database. Batches are read ahead while one waits for a retry, so the
// count of batches left is known at any moment.
class OrderLogger {
public:
    // `id`: the thread's place in journal_threads(), taken before it started.
    OrderLogger(JournalThreads::Id id, OrderLogReceiver rx, std::filesystem::path path, OrderLoggerOptions options)
        : rx_(std::move(rx)), path_(std::move(path)), options_(std::move(options)), id_(id) {}
    ~OrderLogger() {
        db_.reset();  // closed before the thread counts as ended
        rx_.reset();  // and its senders see it gone by then too
        journal_threads().leave(id_);
    }

    void run() {
        open();  // at once, so the start is reported before the first batch
        auto pause = options_.timings.first_retry;
        for (;;) {
            if (pending_.empty()) {
                if (ending_) break;
                take(rx_.recv());
                continue;
            }
            read_waiting();
            if (write_first()) {
                pending_.pop_front();
                pause = options_.timings.first_retry;
                if (failing_) {
                    failing_ = false;
                    log_line("[order-logger] journal recovered");
                }
                report(true);
                continue;
            }
            report(false);
            wait_for_retry(pause);
            pause = std::min(pause * 2, options_.timings.longest_retry);
        }
        log_line("[order-logger] shutting down");
    }

private:
    void take(std::optional<OrderLogMessage> message) {
        if (!message || std::holds_alternative<OrderLogShutdown>(*message)) {
            ending_ = true;  // nothing behind Shutdown is read
            return;
        }
        pending_.push_back(std::move(std::get<OrderLogBatch>(*message)));
        report(false);
    }

    void read_waiting() {
        while (!ending_) {
            auto message = rx_.try_recv();
            if (!message) return;
            take(std::move(message));
        }
    }

    // Reads what arrives meanwhile, so nothing waits unseen in the channel.
    void wait_for_retry(std::chrono::milliseconds pause) {
        auto until = std::chrono::steady_clock::now() + pause;
        while (!ending_) {
            auto left = until - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) return;
            std::optional<OrderLogMessage> message;
            auto status = rx_.recv_for(left, message);
            if (status == RecvStatus::Timeout) return;
            take(status == RecvStatus::Value ? std::move(message) : std::nullopt);
        }
        std::this_thread::sleep_until(until);
    }

    bool open() {
        if (db_) return true;
        auto opened = OrdersDb::open(path_, options_.on_open);
        if (!opened) return failed(opened.error());
        db_.emplace(std::move(*opened));
        if (!started_) {
            started_ = true;
            log_line("[order-logger] started, db=" + path_.string());
        }
        return true;
    }

    bool write_first() {
        if (!open()) return false;
        const OrderLogBatch& batch = pending_.front();
        std::vector<std::string> refused;
        if (auto written = db_->write_batch(batch.account_id, batch.orders, refused); !written) {
            db_.reset();  // the next try starts on a fresh connection
            return failed(written.error());
        }
        for (const auto& text : refused) log_line("[order-logger] insert error: " + text);
        return true;
    }

    // Said once per spell of failures, not once per try.
    bool failed(const std::string& text) {
        if (!failing_) {
            failing_ = true;
            log_line("[order-logger] journal failing, its orders are kept and tried again: " + text);
        }
        return false;
    }

    void report(bool wrote) { journal_threads().report(id_, pending_.size(), failing_, wrote); }

    OrderLogReceiver rx_;
    const std::filesystem::path path_;
    const OrderLoggerOptions options_;
    const JournalThreads::Id id_;
    std::deque<OrderLogBatch> pending_;
    std::optional<OrdersDb> db_;
    bool ending_ = false;  // Shutdown read or every sender gone
    bool failing_ = false;
    bool started_ = false;
};

}  // namespace

void run_order_logger(OrderLogReceiver rx, std::filesystem::path db_path, OrderLoggerOptions options) {
    OrderLogger(journal_threads().join(), std::move(rx), std::move(db_path), std::move(options)).run();
}

std::expected<OrderLogSender, std::string> start_order_logger(std::filesystem::path db_path,
                                                              OrderLoggerOptions options) {
    auto [tx, rx] = make_channel<OrderLogMessage>();
    // Counted from now, so an exit right after a connect still waits for it.
    auto id = journal_threads().join();
    try {
        std::thread([id, rx = std::move(rx), path = std::move(db_path), options = std::move(options)]() mutable {
            pthread_setname_np(pthread_self(), "order-logger");
            try {
                OrderLogger(id, std::move(rx), std::move(path), std::move(options)).run();
            } catch (const std::exception& e) {
                log_line(std::string("[order-logger] thread error: ") + e.what());
            } catch (...) {
                log_line("[order-logger] thread error: unknown exception");
            }
        }).detach();
    } catch (const std::system_error& e) {
        journal_threads().leave(id);
        return std::unexpected(std::string("Failed to spawn order-logger thread: ") + e.what());
    }
    return std::move(tx);
}

}  // namespace qmx::gui
