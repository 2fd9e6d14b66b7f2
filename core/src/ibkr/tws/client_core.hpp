// The shared inside of a TwsClient: the socket, the pacing window, the order
// id counter and the table that routes each incoming message to the streams
// waiting for it. The reader thread and the streams hold it; only TwsClient
// owns the connection itself.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ibkr/tws/answer_stream.hpp"
#include "ibkr/tws/client.hpp"
#include "ibkr/tws/wire.hpp"

namespace qmx::tws {

// The streams waiting for one kind of answer, each under the key TWS uses
// for it (request id, order id, or 0 for answers without one).
template <class T>
struct Routes {
    struct Entry {
        uint64_t token;
        int key;
        Sender<StreamItem<T>> tx;
    };
    std::vector<Entry> entries;

    void deliver(int key, const T& v) const {
        for (const auto& e : entries) {
            if (e.key == key) e.tx.send(v);
        }
    }
    bool has(int key) const {
        for (const auto& e : entries) {
            if (e.key == key) return true;
        }
        return false;
    }
    void end(int key, const StreamItem<T>& last) {
        std::erase_if(entries, [&](const Entry& e) {
            if (e.key != key) return false;
            e.tx.send(last);
            return true;
        });
    }
    void end_all(const StreamItem<T>& last) {
        for (const auto& e : entries) e.tx.send(last);
        entries.clear();
    }
    void drop(uint64_t token) {
        std::erase_if(entries, [&](const Entry& e) { return e.token == token; });
    }
};

struct ClientCore {
    using Clock = std::chrono::steady_clock;

    ClientCore(int fd_, int client_id_, ClientTimings t, std::shared_ptr<OrderIdMark> ids)
        : timings(t), client_id(client_id_), order_ids(std::move(ids)), fd(fd_) {}

    const ClientTimings timings;
    const int client_id;
    const std::shared_ptr<OrderIdMark> order_ids;  // highest order id used or seen
    int server_version = 0;                        // set once by the handshake, before any other thread sees the core

    // Lock order: send_mutex and routes_mutex are never held together;
    // ids_mutex comes after either and is held for no more than a lookup.
    std::mutex send_mutex;
    int fd;                                // guarded by send_mutex; -1 once closed
    std::deque<Clock::time_point> recent;  // guarded by send_mutex: send times within the pacing window
    int next_order_id = 0;                 // guarded by send_mutex: TWS's next valid id

    // Who issued an id tells a request's error from an order's: TWS uses one
    // number space for both.
    std::mutex ids_mutex;
    int next_request_id = 1'000'000'000;  // guarded by ids_mutex
    std::set<int> live_requests;          // guarded by ids_mutex
    std::map<int, StockOrder> placed;     // guarded by ids_mutex: the orders this client sent
    std::atomic<uint64_t> next_token{1};

    // Set once the reader has seen the connection end. A socket whose peer
    // has closed still takes a write, so senders must look here first.
    std::atomic<bool> connection_over{false};

    std::mutex routes_mutex;
    bool closed = false;                                         // guarded by routes_mutex
    std::string close_reason;                                    // guarded by routes_mutex
    std::vector<std::move_only_function<void()>> end_listeners;  // guarded by routes_mutex
    Routes<SummaryRow> summaries;
    Routes<PositionRow> positions;
    Routes<OpenOrdersItem> open_orders;
    Routes<OrderUpdate> order_updates;
    Routes<CancelItem> cancels;
    Routes<std::vector<ContractDescription>> symbols;
    Routes<ContractDetails> details;
    Routes<PnlUpdate> pnl;
    Routes<std::vector<std::string>> accounts;
    Routes<int64_t> clock;  // current-time answers, used as a round-trip fence

    // One positions read and one all-open-orders read at a time: TWS gives
    // their answers no request id.
    std::timed_mutex positions_flight;
    std::timed_mutex open_orders_flight;

    // Serialises matching-symbols requests and spaces them out.
    std::mutex symbols_mutex;
    std::optional<Clock::time_point> last_symbol_search;  // guarded by symbols_mutex

    FrameSplitter splitter;  // the handshake's, then the reader thread's alone
    std::thread reader;

    // A request id clear of every order this client placed, live until retired.
    int new_request_id();
    void retire_request(int id);
    // The order id to use now (under send_mutex), recorded as placed.
    int take_order_id_locked(const StockOrder& order);
    // An order that was refused before it went out.
    void forget_order(int id);

    // Writes a whole frame, send_mutex held. A failed write may have left part
    // of the frame on the wire, after which TWS would misread every later
    // field: the connection is shut down rather than written to again.
    Result<void> write_locked(std::string_view bytes);
    // Sends one message, paced; an encoding refusal or a dead socket is an error.
    Result<void> send(const MessageWriter& message);
    Result<void> send_bytes(std::string_view bytes);
    // Waits for a free place in the pacing window; call with send_mutex held.
    void pace_locked();

    // Adds a stream under key; fails once the connection is closed.
    template <class T>
    Result<std::pair<uint64_t, Receiver<StreamItem<T>>>> open_route(Routes<T>& routes, int key) {
        auto [tx, rx] = make_channel<StreamItem<T>>();
        uint64_t token = next_token.fetch_add(1);
        std::lock_guard lock(routes_mutex);
        if (closed) return fail(CoreError::config(close_reason));
        routes.entries.push_back({token, key, std::move(tx)});
        return std::pair{token, std::move(rx)};
    }

    template <class T>
    void drop_route(Routes<T>& routes, uint64_t token) {
        std::lock_guard lock(routes_mutex);
        routes.drop(token);
    }

    std::optional<Clock::time_point> deadline(std::chrono::milliseconds d) const { return Clock::now() + d; }

    // The reader thread's body: reads until the socket ends, then ends every stream.
    void read_loop();
    void dispatch(std::string_view payload);
    void notice_arrived(const Notice& n);
    void saw_order_id(int id);
    // Ends every stream and tells the end listeners; only the first call counts.
    void close_all(const std::string& reason);
    void end_all_routes_locked(const StreamFailure& f);
};

}  // namespace qmx::tws
