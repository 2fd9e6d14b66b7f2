#include "ibkr/tws/client_core.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <exception>

#include "base/debug_switch.hpp"
#include "base/try_assign.hpp"
#include "ibkr/tws/messages.hpp"
#include "ibkr/tws/socket.hpp"

namespace qmx::tws {

namespace {

// Farm and connection notices: information, never a verdict on a request.
bool is_information(int code) { return (code >= 2100 && code <= 2169) || code == 399; }

// Errors after which TWS will not work the order: it was refused outright
// (201), its id was taken (103), or it could not be transmitted as sent.
bool ends_order(int code) {
    switch (code) {
        case 103:  // duplicate order id
        case 106:  // cannot transmit order id
        case 107:  // cannot transmit incomplete order
        case 109:  // price out of the percentage range; not transmitted
        case 110:  // price does not conform to the minimum price variation
        case 111:  // time in force and order type incompatible
        case 133:  // submit new order failed
        case 154:  // orders cannot be transmitted for a halted security
        case 200:  // no security definition
        case 201:  // order rejected
        case 203:  // security not available or allowed for this account
            return true;
        default: return false;
    }
}

}  // namespace

// TWS counts a second of messages as they reach it, not as they left us: a
// burst held up on the way (a busy TWS, a slow link) can land in the same
// second as the next one. A full window therefore waits a second and this
// much before the next message, so late arrivals still stay below 50.
constexpr auto ARRIVAL_SLACK = std::chrono::milliseconds(200);

void ClientCore::pace_locked() {
    constexpr auto window = std::chrono::seconds(1) + ARRIVAL_SLACK;
    auto now = Clock::now();
    while (!recent.empty() && now - recent.front() >= window) recent.pop_front();
    if (static_cast<int>(recent.size()) >= timings.messages_per_second) {
        std::this_thread::sleep_until(recent.front() + window);
        recent.pop_front();
    }
    recent.push_back(Clock::now());
}

Result<void> ClientCore::write_locked(std::string_view bytes) {
    if (fd < 0 || connection_over.load()) return fail(CoreError::config("connection to TWS closed"));
    pace_locked();
    if (!send_all(fd, bytes)) {
        int err = errno;
        ::shutdown(fd, SHUT_RDWR);
        return fail(CoreError::io(system_error_text(err)));
    }
    return {};
}

Result<void> ClientCore::send_bytes(std::string_view bytes) {
    std::lock_guard lock(send_mutex);
    return write_locked(bytes);
}

Result<void> ClientCore::send(const MessageWriter& message) {
    std::string frame;
    QMX_TRY_ASSIGN(frame, message.frame());
    return send_bytes(frame);
}

void ClientCore::saw_order_id(int id) { order_ids->saw(id); }

int ClientCore::new_request_id() {
    std::lock_guard lock(ids_mutex);
    int id = next_request_id++;
    while (placed.contains(id)) id = next_request_id++;
    live_requests.insert(id);
    return id;
}

void ClientCore::retire_request(int id) {
    std::lock_guard lock(ids_mutex);
    live_requests.erase(id);
}

int ClientCore::take_order_id_locked(const StockOrder& order) {
    const int seen = order_ids->highest.load();
    int id = next_order_id > seen ? next_order_id : seen + 1;
    {
        std::lock_guard lock(ids_mutex);
        while (live_requests.contains(id)) ++id;
        placed[id] = order;
    }
    next_order_id = id + 1;  // used up even when the send fails
    order_ids->saw(id);
    return id;
}

void ClientCore::forget_order(int id) {
    std::lock_guard lock(ids_mutex);
    placed.erase(id);
}

void ClientCore::notice_arrived(const Notice& n) {
    if (n.id < 0) return;  // connection notices; the handshake reads its own
    bool request;
    std::optional<OrderRefusal> refusal;
    {
        std::lock_guard lock(ids_mutex);
        request = live_requests.contains(n.id);
        if (!request && ends_order(n.code)) {
            if (auto p = placed.find(n.id); p != placed.end()) refusal = OrderRefusal{n.id, client_id, p->second, n};
        }
    }
    std::lock_guard lock(routes_mutex);
    if (request) {
        if (is_information(n.code)) return;
        StreamFailure f{n.display(), n};
        summaries.end(n.id, f);
        symbols.end(n.id, f);
        details.end(n.id, f);
        pnl.end(n.id, f);
        return;
    }
    if (refusal) {
        order_updates.deliver(0, *refusal);
    } else {
        order_updates.deliver(0, n);
    }
    cancels.deliver(n.id, n);
}

void ClientCore::dispatch(std::string_view payload) {
    FieldCursor c(payload);
    int msg = c.int32();
    if (!c.ok()) return;
    const int v = server_version;
    switch (msg) {
        case in::ORDER_STATUS: {
            auto s = decode_order_status(c);
            if (!s) return;
            saw_order_id(s->order_id);
            std::lock_guard lock(routes_mutex);
            order_updates.deliver(0, *s);
            open_orders.deliver(0, *s);
            cancels.deliver(s->order_id, *s);
            return;
        }
        case in::OPEN_ORDER: {
            auto o = decode_open_order(c, v);
            if (!o) return;
            saw_order_id(o->order_id);
            std::lock_guard lock(routes_mutex);
            order_updates.deliver(0, *o);
            open_orders.deliver(0, *o);
            return;
        }
        case in::EXECUTION_DATA: {
            std::lock_guard lock(routes_mutex);
            order_updates.deliver(0, ExecutionReport{});
            return;
        }
        case in::COMMISSION_REPORT: {
            std::lock_guard lock(routes_mutex);
            order_updates.deliver(0, CommissionReport{});
            return;
        }
        case in::ERROR_MESSAGE: {
            auto n = decode_notice(c, v);
            if (n) notice_arrived(*n);
            return;
        }
        case in::NEXT_VALID_ID: {
            c.skip();
            int id = c.int32();
            if (!c.ok()) return;
            std::lock_guard lock(send_mutex);
            if (id > next_order_id) next_order_id = id;
            return;
        }
        case in::MANAGED_ACCOUNTS: {
            auto list = decode_managed_accounts(c);
            std::lock_guard lock(routes_mutex);
            accounts.deliver(0, list);
            accounts.end(0, StreamDone{});
            return;
        }
        case in::CONTRACT_DATA: {
            auto d = decode_contract_data(c, v);
            if (!d) return;
            std::lock_guard lock(routes_mutex);
            details.deliver(d->first, d->second);
            return;
        }
        case in::CONTRACT_DATA_END: {
            c.skip();
            int id = c.int32();
            std::lock_guard lock(routes_mutex);
            details.end(id, StreamDone{});
            return;
        }
        case in::OPEN_ORDER_END: {
            std::lock_guard lock(routes_mutex);
            open_orders.end(0, StreamDone{});
            return;
        }
        case in::POSITION: {
            auto p = decode_position(c);
            if (!p) return;
            std::lock_guard lock(routes_mutex);
            positions.deliver(0, *p);
            return;
        }
        case in::CURRENT_TIME: {
            std::lock_guard lock(routes_mutex);
            clock.end_all(StreamDone{});
            return;
        }
        case in::POSITION_END: {
            std::lock_guard lock(routes_mutex);
            positions.end(0, StreamDone{});
            return;
        }
        case in::ACCOUNT_SUMMARY: {
            auto r = decode_summary_row(c);
            if (!r) return;
            std::lock_guard lock(routes_mutex);
            summaries.deliver(r->req_id, *r);
            return;
        }
        case in::ACCOUNT_SUMMARY_END: {
            c.skip();
            int id = c.int32();
            std::lock_guard lock(routes_mutex);
            summaries.end(id, StreamDone{});
            return;
        }
        case in::SYMBOL_SAMPLES: {
            auto s = decode_symbol_samples(c, v);
            if (!s) return;
            std::lock_guard lock(routes_mutex);
            symbols.deliver(s->first, s->second);
            symbols.end(s->first, StreamDone{});
            return;
        }
        case in::PNL: {
            auto p = decode_pnl(c);
            if (!p) return;
            std::lock_guard lock(routes_mutex);
            pnl.deliver(p->first, p->second);
            return;
        }
        default: return;  // a message we never asked for; the framing makes skipping it safe
    }
}

void ClientCore::close_all(const std::string& reason) {
    connection_over.store(true);
    std::vector<std::move_only_function<void()>> listeners;
    {
        std::lock_guard lock(routes_mutex);
        if (closed) return;
        closed = true;
        close_reason = reason;
        end_all_routes_locked(StreamFailure{reason, std::nullopt});
        listeners.swap(end_listeners);
    }
    for (auto& listener : listeners) listener();
}

void ClientCore::end_all_routes_locked(const StreamFailure& f) {
    summaries.end_all(f);
    positions.end_all(f);
    open_orders.end_all(f);
    order_updates.end_all(f);
    cancels.end_all(f);
    symbols.end_all(f);
    details.end_all(f);
    pnl.end_all(f);
    accounts.end_all(f);
    clock.end_all(f);
}

void ClientCore::read_loop() {
    std::string reason = "connection to TWS closed";
    try {
        int sock;
        {
            std::lock_guard lock(send_mutex);
            sock = fd;
        }
        char buf[16384];
        for (;;) {
            while (auto payload = splitter.next()) dispatch(*payload);
            if (splitter.broken()) {
                reason = "invalid frame from TWS";
                ::shutdown(sock, SHUT_RDWR);
                break;
            }
            ssize_t n = ::recv(sock, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                reason = "connection to TWS lost: " + system_error_text(errno);
                break;
            }
            if (n == 0) break;
            splitter.feed(std::string_view(buf, static_cast<size_t>(n)));
        }
    } catch (const std::exception& e) {
        reason = std::string("TWS reader failed: ") + e.what();
    } catch (...) {
        reason = "TWS reader failed";
    }
    close_all(reason);
}

}  // namespace qmx::tws
