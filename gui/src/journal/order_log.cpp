#include "journal/order_log.hpp"

#include <pthread.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "base/debug_switch.hpp"
#include "journal/journal_threads.hpp"

namespace qmx::gui {

std::pair<OrderLogSender, OrderLogReceiver> make_order_log_channel() {
    auto [tx, rx] = make_channel<OrderLogMessage>();
    auto filter = std::make_shared<OrderRowFilter>();
    return {OrderLogSender(std::move(tx), filter), OrderLogReceiver(std::move(rx), filter)};
}

void log_orders(const OrderLogSender& tx, std::string_view account_id, const OrderList& orders,
                const event::OrderListChange* change) {
    if (orders.empty()) return;
    if (!tx.filter()) {
        tx.send(OrderLogBatch{std::string(account_id), {orders.begin(), orders.end()}});
        return;
    }
    tx.filter()->sift(
        account_id, orders,
        [&](std::vector<Order> rows) {
            tx.send(OrderLogBatch{std::string(account_id), std::move(rows)});
        },
        change);
}

void OrderLogOpening::settle(std::optional<std::string> failure) {
    {
        std::lock_guard lock(mutex_);
        if (known_) return;
        known_ = true;
        failure_ = std::move(failure);
    }
    settled_.notify_all();
}

std::optional<std::string> OrderLogOpening::failure_within(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    settled_.wait_for(lock, limit, [&] { return known_; });
    return failure_;
}

namespace {

// "account=... orders=id@version,..." for a log line.
std::string name_orders(const std::string& account_id, const std::vector<Order>& orders) {
    std::string out = "account=" + account_id + " orders=";
    bool first = true;
    for (const auto& o : orders) {
        if (!first) out += ',';
        first = false;
        out += o.order_id.value_or("?");
        if (o.version) out += '@' + std::to_string(*o.version);
    }
    return out;
}

std::string name_orders(const std::deque<OrderLogBatch>& batches) {
    std::string out;
    for (const auto& batch : batches) {
        if (!out.empty()) out += "; ";
        out += name_orders(batch.account_id, batch.orders);
    }
    return out;
}

// One logger thread: what it has read and not yet written, and the state of
// its database. Batches are read ahead while one waits for a retry, so the
// count of batches left is known at any moment.
class OrderLogger {
public:
    // `id`: the thread's place in journal_threads(), taken before it started.
    OrderLogger(JournalThreads::Id id, OrderLogReceiver rx, std::filesystem::path path, OrderLoggerOptions options)
        : rx_(std::move(rx)), path_(std::move(path)), options_(std::move(options)), id_(id) {}
    ~OrderLogger() {
        settle(std::string("the journal thread ended"));
        db_.reset();  // closed before the thread counts as ended
        rx_.reset();  // and its senders see it gone by then too
        journal_threads().leave(id_);
    }

    void run() {
        open();  // at once, so the start is reported before the first batch
        settle(db_ ? std::nullopt : std::optional<std::string>(failure_text_));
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
            // A failing journal lives only as long as its session: once it
            // is stopped or its sender is gone, the try above was the last,
            // unless another program holds the database for a while.
            if (ending_ &&
                !(held_elsewhere_ && std::chrono::steady_clock::now() < ended_at_ + options_.timings.held_after_end)) {
                say_dropped();
                log_line(std::string(started_ ? "[order-logger] the journal still fails"
                                              : "[order-logger] the journal never opened") +
                         "; ending with its session, batches not written: " + std::to_string(pending_.size()) + " (" +
                         name_orders(pending_) + ")");
                pending_.clear();
                break;
            }
            bound_held();
            say_dropped();
            report(false);
            wait_for_retry(pause);
            pause = std::min(pause * 2, options_.timings.longest_retry);
        }
        say_dropped();
        log_line("[order-logger] shutting down");
    }

private:
    void settle(std::optional<std::string> failure) {
        if (options_.opening) options_.opening->settle(std::move(failure));
    }

    void take(std::optional<OrderLogMessage> message) {
        if (!message || std::holds_alternative<OrderLogShutdown>(*message)) {
            ending_ = true;  // nothing behind Shutdown is read
            ended_at_ = std::chrono::steady_clock::now();
            return;
        }
        auto& batch = std::get<OrderLogBatch>(*message);
        if (batch.orders.empty()) return;
        for (const auto& order : batch.orders) hold(order);
        pending_.push_back(std::move(batch));
        if (failing_) bound_held();
        report(false);
    }

    void hold(const Order& order) {
        ++held_rows_;
        if (!order.order_id) return;
        ++held_with_id_;
        ++held_of_[*order.order_id];
    }

    // Answers whether a newer held row of the same order is left.
    bool release(const Order& order) {
        --held_rows_;
        if (!order.order_id) return false;
        --held_with_id_;
        auto at = held_of_.find(*order.order_id);
        if (--at->second > 0) return true;
        held_of_.erase(at);
        return false;
    }

    // Past the bound, rows that a newer held row of the same order supersedes
    // go first, so the newest state of every order stays; then the oldest
    // rows. An order whose newest row is dropped is forgotten: its next
    // sighting is written again, even when the broker only repeats it.
    void bound_held() {
        if (held_rows_ <= options_.max_held_rows) return;
        for (auto& batch : pending_) {
            if (held_rows_ <= options_.max_held_rows || held_with_id_ == held_of_.size()) break;
            std::vector<Order> kept, dropped;
            for (auto& order : batch.orders) {
                bool superseded = held_rows_ > options_.max_held_rows && order.order_id &&
                                  held_of_.at(*order.order_id) > 1;
                if (superseded) release(order);
                (superseded ? dropped : kept).push_back(std::move(order));
            }
            batch.orders = std::move(kept);
            note_dropped(batch.account_id, dropped);
        }
        while (held_rows_ > options_.max_held_rows) {
            auto& batch = pending_.front();
            std::size_t n = std::min(batch.orders.size(), held_rows_ - options_.max_held_rows);
            std::vector<Order> dropped(std::make_move_iterator(batch.orders.begin()),
                                       std::make_move_iterator(batch.orders.begin() + static_cast<std::ptrdiff_t>(n)));
            batch.orders.erase(batch.orders.begin(), batch.orders.begin() + static_cast<std::ptrdiff_t>(n));
            for (const auto& order : dropped)
                if (!release(order) && rx_.filter()) rx_.filter()->forget(batch.account_id, order);
            note_dropped(batch.account_id, dropped);
            if (batch.orders.empty()) pending_.pop_front();
        }
        std::erase_if(pending_, [](const OrderLogBatch& b) { return b.orders.empty(); });
    }

    void note_dropped(const std::string& account_id, const std::vector<Order>& dropped) {
        if (dropped.empty()) return;
        dropped_rows_ += dropped.size();
        if (!dropped_names_.empty()) dropped_names_ += "; ";
        dropped_names_ += name_orders(account_id, dropped);
    }

    // One line for what was dropped since the last, not one per batch.
    void say_dropped() {
        if (dropped_rows_ == 0) return;
        log_line("[order-logger] journal still failing; to bound what it holds, orders dropped unwritten: " +
                 std::to_string(dropped_rows_) + " (" + dropped_names_ + ")");
        dropped_rows_ = 0;
        dropped_names_.clear();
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
        // Stopped: the last try comes at once, or after the pause while
        // another program holds the database.
        if (held_elsewhere_) std::this_thread::sleep_for(pause);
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
        // Once the disk was full, what room there is goes to the database,
        // never to a log that grows into it: the log is emptied before and
        // after every batch.
        if (disk_was_full_) db_->reclaim();
        const OrderLogBatch& batch = pending_.front();
        std::vector<std::string> refused;
        if (auto written = db_->write_batch(batch.account_id, batch.orders, refused); !written) {
            disk_was_full_ = disk_was_full_ || db_->full();
            held_elsewhere_ = db_->held_elsewhere();
            db_.reset();  // the next try starts on a fresh connection
            return failed(written.error());
        }
        if (disk_was_full_) db_->reclaim();
        held_elsewhere_ = false;
        for (const auto& order : batch.orders) release(order);
        for (const auto& text : refused) log_line("[order-logger] insert error: " + text);
        return true;
    }

    // Said once per spell of failures, not once per try.
    bool failed(const std::string& text) {
        failure_text_ = text;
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
    std::size_t held_rows_ = 0;                             // orders in pending_
    std::size_t held_with_id_ = 0;                          // of them, those with an order id
    std::unordered_map<std::string, std::size_t> held_of_;  // per order id, its rows in pending_
    std::optional<OrdersDb> db_;
    std::string failure_text_;
    std::size_t dropped_rows_ = 0;  // not yet said
    std::string dropped_names_;
    bool ending_ = false;  // Shutdown read or every sender gone
    bool failing_ = false;
    bool started_ = false;                            // the database opened once
    bool disk_was_full_ = false;                      // for the rest of the thread's life
    bool held_elsewhere_ = false;                     // the last try met another program's lock
    std::chrono::steady_clock::time_point ended_at_;  // when ending_ was set
};

}  // namespace

void run_order_logger(OrderLogReceiver rx, std::filesystem::path db_path, OrderLoggerOptions options) {
    OrderLogger(journal_threads().join(), std::move(rx), std::move(db_path), std::move(options)).run();
}

std::expected<OrderLogSender, std::string> start_order_logger(std::filesystem::path db_path,
                                                              OrderLoggerOptions options) {
    auto [tx, rx] = make_order_log_channel();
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
