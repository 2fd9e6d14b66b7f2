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
#include "model/page_json.hpp"

namespace qmx::gui {

void log_orders(const OrderLogSender& tx, std::string_view account_id, const std::vector<Order>& orders) {
    if (orders.empty()) return;
    tx.send(OrderLogBatch{std::string(account_id), orders});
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

// "id@version" of every order of the batches, for a log line.
std::string name_orders(const std::deque<OrderLogBatch>& batches) {
    std::string out;
    for (const auto& batch : batches) {
        out += out.empty() ? "account=" : "; account=";
        out += batch.account_id + " orders=";
        bool first = true;
        for (const auto& o : batch.orders) {
            if (!first) out += ',';
            first = false;
            out += o.order_id.value_or("?");
            if (o.version) out += '@' + std::to_string(*o.version);
        }
    }
    return out;
}

// What a row of the order holds beside its id: the same text means the same row.
std::string row_text(const std::string& account_id, const Order& order) {
    std::string raw = serialize_order(order);
    if (raw.empty()) return {};  // cannot be compared: always written
    return account_id + '\n' + raw;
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
            // Without a database it ever opened, the journal lives only as
            // long as its session: the sender gone, the last try was the one above.
            if (ending_ && !started_) {
                say_dropped();
                log_line("[order-logger] the journal never opened; ending with its session, batches not written: " +
                         std::to_string(pending_.size()) + " (" + name_orders(pending_) + ")");
                pending_.clear();
                break;
            }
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
            return;
        }
        auto& batch = std::get<OrderLogBatch>(*message);
        // Only the orders whose row would differ from the last one for them;
        // so a broker that sends its whole list each time adds only changes.
        std::vector<Order> changed;
        for (auto& order : batch.orders) {
            std::string text = row_text(batch.account_id, order);
            if (order.order_id && !text.empty()) {
                auto [at, added] = last_row_.try_emplace(*order.order_id, text);
                if (!added) {
                    if (at->second == text) continue;
                    at->second = std::move(text);
                }
            }
            changed.push_back(std::move(order));
        }
        if (changed.empty()) return;
        held_rows_ += changed.size();
        pending_.push_back(OrderLogBatch{std::move(batch.account_id), std::move(changed)});
        bound_held();
        report(false);
    }

    // The oldest batches go first; the one being written (the first) is kept
    // only when it alone is past the bound.
    void bound_held() {
        std::deque<OrderLogBatch> dropped;
        while (held_rows_ > options_.max_held_rows && pending_.size() > 1) {
            held_rows_ -= pending_.front().orders.size();
            dropped.push_back(std::move(pending_.front()));
            pending_.pop_front();
        }
        if (dropped.empty()) return;
        // Their rows stay the last ones known: a broker that repeats its whole
        // list does not bring them back to be dropped again.
        dropped_batches_ += dropped.size();
        dropped_names_ += (dropped_names_.empty() ? "" : "; ") + name_orders(dropped);
    }

    // One line for what was dropped since the last, not one per batch.
    void say_dropped() {
        if (dropped_batches_ == 0) return;
        log_line("[order-logger] journal still failing; to bound what it holds, batches dropped unwritten: " +
                 std::to_string(dropped_batches_) + " (" + dropped_names_ + ")");
        dropped_batches_ = 0;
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
        // A journal that never opened makes its last try at once.
        if (started_) std::this_thread::sleep_until(until);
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
            db_.reset();  // the next try starts on a fresh connection
            return failed(written.error());
        }
        if (disk_was_full_) db_->reclaim();
        held_rows_ -= batch.orders.size();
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
    std::size_t held_rows_ = 0;  // orders in pending_
    // Per order id, the text of the last row written or held for it.
    std::unordered_map<std::string, std::string> last_row_;
    std::optional<OrdersDb> db_;
    std::string failure_text_;
    std::size_t dropped_batches_ = 0;  // not yet said
    std::string dropped_names_;
    bool ending_ = false;  // Shutdown read or every sender gone
    bool failing_ = false;
    bool started_ = false;  // the database opened once
    bool disk_was_full_ = false;  // for the rest of the thread's life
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
