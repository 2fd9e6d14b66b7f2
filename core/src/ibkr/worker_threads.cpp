#include "ibkr/worker_threads.hpp"

#include <algorithm>
#include <exception>
#include <thread>

#include "base/debug_switch.hpp"
#include "ibkr/fetch.hpp"
#include "ibkr/mappings.hpp"
#include "ibkr/tws/wire.hpp"

namespace qmx::ibkr {

namespace {

using Events = Sender<BrokerEvent>;
using Clock = std::chrono::steady_clock;

// A thread body that must never let an exception out (it would end the process).
template <class F>
void guarded(const char* name, F&& body) {
    try {
        body();
    } catch (const std::exception& e) {
        log_line(std::string("[ibkr] ") + name + " failed: " + e.what());
    } catch (...) {
        log_line(std::string("[ibkr] ") + name + " failed");
    }
}

template <class F>
void start_detached(const char* name, F&& body) {
    try {
        std::thread([name, body = std::forward<F>(body)]() mutable { guarded(name, body); }).detach();
    } catch (const std::system_error& e) {
        log_line(std::string("[ibkr] could not start the ") + name + ": " + e.what());
    }
}

// After a switch the picture follows the new account: current account,
// metrics and orders now; positions follow in the same cycle.
bool announce_switch(const Events& tx, IbkrBroker& broker, tws::TwsClient& client, const std::string& account) {
    event::Accounts accounts;
    accounts.current_account = account_from_id(account);
    for (const auto& id : broker.managed_accounts()) accounts.available_accounts.push_back(account_from_id(id));
    if (!tx.send(std::move(accounts))) return false;
    if (auto metrics = fetch_account_summary(client, account)) {
        if (!tx.send(event::AccountMetrics{account, *metrics})) return false;
    }
    return tx.send(event::Orders{account, broker.order_book().orders()});
}

// At most this many events of waiting updates go as one piece: a burst of
// fills still reaches the pump in steps.
constexpr std::size_t ORDER_PIECE_MOST = 64;

// The events one order update makes: the whole list when it changed the
// book, and a rejection when TWS refused the order.
void add_order_update(std::vector<BrokerEvent>& piece, const tws::OrderUpdate& update, OrderBook& book,
                      IbkrBroker& broker) {
    std::optional<tws::OrderKey> changed;
    std::optional<event::OrderRejection> rejection;
    if (auto* o = std::get_if<tws::OpenOrderReport>(&update)) {
        book.open_order(*o);
        changed = tws::order_key(*o);
    } else if (auto* s = std::get_if<tws::OrderStatusReport>(&update)) {
        if (book.order_status(*s)) changed = tws::order_key(*s);
    } else if (auto* r = std::get_if<tws::OrderRefusal>(&update)) {
        if (book.refused(*r)) {
            changed = tws::order_key(r->order_id, r->client_id, 0);
            const std::string id = tws::integer_text(r->order_id);
            // A refused order must be seen even without debug logging.
            log_line("[ibkr] ORDER REJECTED: order=" + id + " symbol=" + r->order.symbol +
                     " reason=" + r->notice.display());
            rejection = event::OrderRejection{id, r->order.symbol, r->notice.display()};
        }
    }
    // Every orders event carries the session's whole list.
    if (changed) piece.emplace_back(book.list_after(*changed, broker.account_id()));
    if (rejection) piece.emplace_back(std::move(*rejection));
}

void order_stream_thread(Events tx, tws::AnswerStream<tws::OrderUpdate> stream, std::shared_ptr<IbkrBroker> broker,
                         std::shared_ptr<SessionSignal> signal) {
    const auto pause = broker->timings().order_poll;
    OrderBook& book = broker->order_book();
    // The events of the updates already waiting go as one piece: the pump
    // then applies and pictures the last list of it alone, and the journal
    // still gets every list.
    std::vector<BrokerEvent> piece;
    bool sending = true;
    while (sending && !signal->shutdown()) {
        std::optional<tws::OrderUpdate> update;
        auto w = stream.wait_next(pause, update);
        if (w == tws::WaitResult::Idle) continue;
        // The stream ends only with the connection: nothing more will come.
        if (w == tws::WaitResult::Over) break;
        do {
            add_order_update(piece, *update, book, *broker);
        } while (piece.size() < ORDER_PIECE_MOST && (update = stream.try_next()));
        if (!piece.empty()) sending = tx.send_all(piece);
    }
    log_line("[ibkr] order stream thread exited");
}

AccountMetrics metrics_from(const std::optional<AccountMetrics>& summary, const tws::PnlUpdate& p) {
    AccountMetrics m;
    if (summary) {
        m.available_funds = summary->available_funds;
        m.equity = summary->equity;
        m.initial_margin = summary->initial_margin;
        m.maintenance_margin = summary->maintenance_margin;
        m.net_liquidation = summary->net_liquidation;
        m.cash_without_loan = summary->cash_without_loan;
        m.stock_buying_power = summary->stock_buying_power;
    }
    m.open_pl = p.unrealized;
    m.day_closed_pl = p.realized.value_or(0.0);
    m.day_net_pl = p.daily;
    return m;
}

// Switches are counted from the session's start, so one made before a thread
// got going is still seen.
constexpr uint64_t NO_SWITCH_YET = 0;

// TWS refused the subscription itself (its error names our request), as
// opposed to the connection ending under it.
bool refused_by_tws(const tws::AnswerStream<tws::PnlUpdate>& stream) {
    return stream.failure() && stream.failure()->notice;
}

// Refusals in a row of one account's subscription: the pause before the next
// ask doubles with each, and only the first is logged.
class PnlRefusals {
public:
    explicit PnlRefusals(const IbkrTimings& t) : timings_(t), pause_(t.pnl_retry) {}

    Clock::time_point now() const { return timings_.clock ? timings_.clock() : Clock::now(); }

    // When to ask again.
    Clock::time_point refused(const std::string& text) {
        if (count_++ == 0) log_line(text + "; asking again with growing pauses");
        auto at = now() + pause_;
        pause_ = std::min(pause_ * 2, std::max(timings_.pnl_retry_longest, timings_.pnl_retry));
        return at;
    }
    // Figures arrived, or the subscription is for another account now.
    void over(const std::string& account, bool flowing) {
        if (count_ > 0 && flowing)
            log_line("[ibkr] P&L stream for " + account + " accepted after " + std::to_string(count_) + " refusals");
        count_ = 0;
        pause_ = timings_.pnl_retry;
    }

private:
    const IbkrTimings& timings_;
    std::chrono::milliseconds pause_;
    int count_ = 0;
};

void pnl_stream_thread(Events tx, tws::AnswerStream<tws::PnlUpdate> stream, std::string account,
                       std::shared_ptr<IbkrBroker> broker) {
    {
        const auto& timings = broker->timings();
        SessionSignal& signal = broker->signal();
        PnlRefusals refusals(timings);
        uint64_t seen = NO_SWITCH_YET;
        std::string wanted = account;  // the account the subscription should be on
        auto retry_at = refusals.now();
        for (;;) {
            if (signal.over()) break;
            // Looked at on every turn, so a switch is followed at once however
            // often TWS sends updates.
            if (signal.switches() != seen) {
                seen = signal.switches();
                wanted = broker->account_id();
                retry_at = refusals.now();
                refusals.over(wanted, false);
            }
            if ((!stream.open() || wanted != account) && refusals.now() >= retry_at) {
                // The subscription names its account: open one for the wanted
                // account; a failure is tried again after a pause.
                auto client = broker->client();
                if (!client) break;
                auto next = (*client)->pnl(wanted, "");
                if (next) {
                    stream = std::move(*next);
                    account = wanted;
                } else {
                    if (!(*client)->connected()) break;
                    retry_at = refusals.refused("[ibkr] failed to start P&L stream for " + wanted + ": " +
                                                next.error().text);
                }
            }
            if (!stream.open()) {
                signal.wait(timings.pnl_switch_check, seen);
                continue;
            }
            std::optional<tws::PnlUpdate> update;
            auto w = stream.wait_next(timings.pnl_switch_check, update);
            if (w == tws::WaitResult::Idle) continue;
            if (w == tws::WaitResult::Over) {
                if (!refused_by_tws(stream)) break;  // the connection has ended
                retry_at = refusals.refused("[ibkr] P&L stream for " + account + " refused: " + stream.failure_text());
                continue;
            }
            // Updates still queued for the account we left are not its figures.
            if (account != wanted) continue;
            refusals.over(account, true);
            auto client = broker->client();
            if (!client) break;
            auto summary = fetch_account_summary(**client, account);
            if (!tx.send(event::AccountMetrics{account, metrics_from(summary, *update)})) break;
        }
        stream = {};
    }
    log_line("[ibkr] P&L stream thread exited");
}

void position_polling_thread(Events tx, EventSources s) {
    auto broker = s.broker;
    auto signal = s.signal;
    {
        Events orders_tx = tx;
        start_detached("order stream thread", [orders_tx = std::move(orders_tx), stream = std::move(s.order_updates),
                                               broker, signal]() mutable {
            order_stream_thread(std::move(orders_tx), std::move(stream), std::move(broker), std::move(signal));
        });
        Events pnl_tx = tx;
        start_detached("P&L stream thread", [pnl_tx = std::move(pnl_tx), stream = std::move(s.pnl),
                                             account = std::move(s.pnl_account), broker]() mutable {
            pnl_stream_thread(std::move(pnl_tx), std::move(stream), std::move(account), std::move(broker));
        });
        s = {};
    }
    uint64_t seen = NO_SWITCH_YET;
    for (;;) {
        auto until = Clock::now() + broker->timings().position_poll;
        while (!signal->over() && signal->switches() == seen && Clock::now() < until) {
            signal->wait(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()) +
                             std::chrono::milliseconds(1),
                         seen);
        }
        // Shut down, or the connection ended: the event pump sees the
        // channel close at once and shows the session lost.
        if (signal->over()) break;
        auto client = broker->client();
        if (!client) break;
        // TWS has gone (a restart, say): end, so the event pump sees the
        // session lost instead of showing stale figures as live.
        if (!(*client)->connected()) break;
        std::string account = broker->account_id();
        if (signal->switches() != seen) {
            seen = signal->switches();
            if (!announce_switch(tx, *broker, **client, account)) break;
        }
        // A failed read sends nothing: an empty list would show the account flat.
        auto positions = fetch_positions(**client, account);
        if (positions && !tx.send(event::Positions{account, std::move(*positions)})) break;
    }
    log_line("[ibkr] position polling thread exited");
}

}  // namespace

Result<EventReader> start_event_threads(EventSources sources) {
    auto [tx, rx] = make_channel<BrokerEvent>();
    EventReader reader;
    reader.events = std::move(rx);
    try {
        reader.thread = std::thread([tx = std::move(tx), s = std::move(sources)]() mutable {
            guarded("position polling thread", [&] { position_polling_thread(std::move(tx), std::move(s)); });
        });
    } catch (const std::system_error& e) {
        return fail(CoreError::config(std::string("Failed to start IBKR worker threads: ") + e.what()));
    }
    return reader;
}

}  // namespace qmx::ibkr
