/*
 * Connects to TWS, completes the API handshake on the calling thread, then starts a reader thread
 * and issues requests over the one socket. A request opens a route in the shared ClientCore, wraps
 * its receiver in an AnswerStream and only then sends its message, so an answer cannot arrive
 * before there is somewhere to put it. The reader splits incoming bytes into frames and dispatches
 * them to the routes. Releasing a stream drops its route and runs the request's own clean-up, such
 * as a cancel message or an unlock.
 */
#include "ibkr/tws/client.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "base/try_assign.hpp"
#include "ibkr/tws/client_core.hpp"
#include "ibkr/tws/messages.hpp"
#include "ibkr/tws/socket.hpp"

namespace qmx::tws {

namespace {

using Clock = std::chrono::steady_clock;

// Gives every failure here the config kind. place_order passes write_locked's error through it, so
// an io error keeps its text but changes kind.
CoreError error(std::string text) { return CoreError::config(std::move(text)); }

// Closed covers both an orderly end and a socket error; read_frame_until's err tells them apart.
// Broken means the splitter can find no further frames in the bytes.
enum class FrameWait { Frame, Timeout, Closed, Broken };

// Reads the next frame during the handshake, before the reader thread runs.
FrameWait read_frame_until(ClientCore& core, Clock::time_point deadline, std::string& payload, int& err) {
    char buf[16384];
    for (;;) {
        // Buffered frames come first, since one recv may bring several. Whatever is left in
        // core.splitter after the handshake is picked up by read_loop, which also drains the
        // splitter before it reads.
        if (auto p = core.splitter.next()) {
            payload = std::move(*p);
            return FrameWait::Frame;
        }
        if (core.splitter.broken()) return FrameWait::Broken;
        // Recomputed on each pass, so a slow trickle of bytes cannot stretch the deadline. The
        // cast drops fractions: 0.9 ms left counts as 0 and times out.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return FrameWait::Timeout;
        int r = wait_readable(core.fd, left);
        if (r == 0) return FrameWait::Timeout;
        // A failed wait skips recv and takes the same errno path as a failed read, including the
        // retry on EINTR.
        ssize_t n = r < 0 ? -1 : ::recv(core.fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // 0 stands for an orderly close by TWS, for which there is no system error to report.
            err = n < 0 ? errno : 0;
            return FrameWait::Closed;
        }
        core.splitter.feed(std::string_view(buf, static_cast<size_t>(n)));
    }
}

// With no notice and err 0 the text ends in "(connection reset)"; a non-zero err adds a colon and
// the system's text inside the parentheses, and an earlier notice goes in front because it often
// carries the real cause.
std::string closed_during_handshake(int err, const std::optional<Notice>& last) {
    std::string text = last ? last->display() + "; " : std::string();
    text += "TWS closed the connection during the handshake (connection reset";
    if (err != 0) text += ": " + system_error_text(err);
    return text + ")";
}

Result<void> handshake(ClientCore& core) {
    // One deadline covers the reads of both loops below, not each frame separately.
    auto deadline = Clock::now() + core.timings.handshake;
    // The explicit length keeps the zero byte after "API"; built from the bare literal the string
    // would stop at 3 bytes. This prefix goes out unframed, ahead of the framed version offer.
    std::string hello("API\0", 4);
    hello += frame_payload(version_offer());
    QMX_TRY(core.send_bytes(hello));

    std::string payload;
    int err = 0;
    std::optional<Notice> last_error;
    const std::string timeout_text =
        "TWS did not complete the API handshake in time (is the connection waiting to be accepted in TWS?)";

    // The first two-field frame is the server version and its clock.
    for (;;) {
        auto w = read_frame_until(core, deadline, payload, err);
        if (w == FrameWait::Timeout) return fail(error(timeout_text));
        if (w == FrameWait::Broken) return fail(error("invalid frame from TWS during the handshake"));
        if (w == FrameWait::Closed) return fail(error(closed_during_handshake(err, last_error)));
        auto fields = split_fields(payload);
        // Shorter frames are passed over, and waiting goes on under the same deadline.
        if (fields.size() < 2) continue;
        FieldCursor c(payload);
        int version = c.int32();
        if (!c.ok()) return fail(error("TWS answered the handshake with an invalid version"));
        // Must come before the minimum check, which would otherwise report a redirect as a server
        // that is too old.
        if (version < 0) {
            // The address is the peer's bytes: the text stays UTF-8 and short.
            return fail(
                error("TWS redirected the connection to " + bounded_text(fields[1]) + ", which is not followed"));
        }
        if (version < MIN_SERVER_VERSION) {
            return fail(error("TWS server version " + integer_text(version) + " is too old (" +
                              integer_text(MIN_SERVER_VERSION) + " or later is needed)"));
        }
        if (version > MAX_CLIENT_VERSION) {
            return fail(error("TWS answered with unsupported server version " + integer_text(version)));
        }
        // Set before anything is decoded by version. The reader thread starts only after the
        // handshake, so it sees this value without a lock.
        core.server_version = version;
        break;
    }

    QMX_TRY(core.send(start_api_message(core.client_id)));

    // Requests sent before nextValidId can make TWS drop us: wait for it.
    for (;;) {
        auto w = read_frame_until(core, deadline, payload, err);
        if (w == FrameWait::Timeout) {
            return fail(error(last_error ? last_error->display() + "; " + timeout_text : timeout_text));
        }
        if (w == FrameWait::Broken) return fail(error("invalid frame from TWS during the handshake"));
        if (w == FrameWait::Closed) return fail(error(closed_during_handshake(err, last_error)));
        FieldCursor c(payload);
        int msg = c.int32();
        if (msg == in::NEXT_VALID_ID) {
            // Dispatching raises next_order_id to the announced id, so the first place_order
            // already starts from it.
            core.dispatch(payload);
            return {};
        }
        if (msg == in::ERROR_MESSAGE) {
            FieldCursor n(payload);
            n.skip();
            auto notice = decode_notice(n, core.server_version);
            // Only connection-level errors are kept, to explain a later close or timeout; they do
            // not end the handshake themselves. With id -1, code 2104 is passed over, while code
            // 2170 replaces last_error.
            if (notice && notice->id == -1 && !(notice->code >= 2100 && notice->code <= 2169)) last_error = notice;
            continue;
        }
        // Even with no stream open this matters: an order report arriving this early still raises
        // the shared order id mark.
        core.dispatch(payload);
    }
}

template <class T>
AnswerStream<T> stream_of(std::shared_ptr<ClientCore> core, Routes<T> ClientCore::*routes, uint64_t token,
                          Receiver<StreamItem<T>> rx, std::optional<Clock::time_point> deadline,
                          std::move_only_function<void()> also = nullptr) {
    // The closure owns a share of the core, so a stream may outlive its TwsClient and still
    // release its route.
    return AnswerStream<T>(std::move(rx), deadline,
                           [core = std::move(core), routes, token, also = std::move(also)]() mutable {
                               // The route goes first, so nothing more can reach this stream while
                               // the clean-up sends a cancel or lets the next reader in.
                               core->drop_route(core.get()->*routes, token);
                               if (also) also();
                           });
}

// One round trip to TWS: when its answer arrives, everything TWS sent before
// it has been routed. Position updates carry no request id, so an update
// still in flight from an earlier read would otherwise join the next one.
Result<void> fence(const std::shared_ptr<ClientCore>& core) {
    auto route = core->open_route(core->clock, 0);
    if (!route) return fail(route.error());
    auto stream = stream_of(core, &ClientCore::clock, route->first, std::move(route->second),
                            core->deadline(core->timings.request));
    QMX_TRY(core->send(current_time_message()));
    // dispatch ends the clock route without delivering an item, so the loop body has nothing to
    // do. completed() then tells the answer from a deadline or a lost connection.
    while (stream.next()) {
    }
    if (!stream.completed()) return fail(error(stream.failure_text()));
    return {};
}

}  // namespace

TwsClient::TwsClient(std::shared_ptr<ClientCore> core) : core_(std::move(core)) {}

Result<std::shared_ptr<TwsClient>> TwsClient::connect(const std::string& address, int client_id,
                                                      const ClientTimings& timings,
                                                      std::shared_ptr<OrderIdMark> order_ids) {
    auto fd = connect_tcp(address, timings.connect);
    if (!fd) return fail(error(fd.error().text));
    // A TWS that stops reading must not hold a sender forever.
    timeval send_timeout{static_cast<time_t>(timings.request.count() / 1000),
                         static_cast<suseconds_t>((timings.request.count() % 1000) * 1000)};
    ::setsockopt(*fd, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);
    // A fresh mark starts at 0 and is known to this client alone. Clients that must not repeat
    // each other's ids have to be given the same mark.
    if (!order_ids) order_ids = std::make_shared<OrderIdMark>();
    auto core = std::make_shared<ClientCore>(*fd, client_id, timings, std::move(order_ids));
    // Runs before the reader exists, so only one thread at a time uses the splitter.
    if (auto h = handshake(*core); !h) {
        ::close(core->fd);
        // No TwsClient exists yet whose destructor would do this; -1 is what write_locked takes as
        // closed.
        core->fd = -1;
        return fail(h.error());
    }
    try {
        // The raw pointer stays valid because the destructor joins the reader before core_ is
        // released.
        core->reader = std::thread([c = core.get()] { c->read_loop(); });
    } catch (const std::system_error& e) {
        ::close(core->fd);
        core->fd = -1;
        return fail(error(std::string("cannot start the TWS reader: ") + e.what()));
    }
    // The constructor is private, so make_shared cannot call it.
    return std::shared_ptr<TwsClient>(new TwsClient(std::move(core)));
}

// The order matters: shutdown wakes a blocked recv or send, the join waits for the reader to
// finish, and only then is the descriptor closed. Closing it earlier could let the system reuse
// the number while the reader still held it.
TwsClient::~TwsClient() {
    // Without the send lock: a sender stuck in a full socket holds it, and the
    // shutdown is what frees it. Only this destructor ever closes the socket.
    if (core_->fd >= 0) ::shutdown(core_->fd, SHUT_RDWR);
    if (core_->reader.joinable()) {
        if (core_->reader.get_id() == std::this_thread::get_id()) {
            core_->reader.detach();  // cannot happen: the reader never holds a client handle
        } else {
            core_->reader.join();
        }
    }
    {
        // Waits for a sender still inside write_locked; later senders find -1 and fail.
        std::lock_guard lock(core_->send_mutex);
        if (core_->fd >= 0) ::close(core_->fd);
        core_->fd = -1;
    }
    // A joined reader has already run close_all, so this call then finds closed set and returns
    // without ending anything twice.
    core_->close_all("connection to TWS closed");
}

int TwsClient::server_version() const { return core_->server_version; }
int TwsClient::client_id() const { return core_->client_id; }
// A failed write only shuts the socket down, so this stays true until the reader notices the end
// and runs close_all.
bool TwsClient::connected() const { return !core_->connection_over.load(); }

// close_all sets closed and takes the listener list under this same mutex, so a listener is either
// on that list or sees closed here; it cannot be missed or called twice.
void TwsClient::on_connection_end(std::move_only_function<void()> listener) {
    {
        std::lock_guard lock(core_->routes_mutex);
        if (!core_->closed) {
            core_->end_listeners.push_back(std::move(listener));
            return;
        }
    }
    // Runs on the calling thread and outside the lock, so the listener may itself use
    // routes_mutex.
    listener();
}

Result<std::vector<std::string>> TwsClient::managed_accounts() {
    auto route = core_->open_route(core_->accounts, 0);
    if (!route) return fail(route.error());
    auto stream = stream_of(core_, &ClientCore::accounts, route->first, std::move(route->second),
                            core_->deadline(core_->timings.request));
    // If the send fails, the early return destroys the stream, which drops the route.
    QMX_TRY(core_->send(managed_accounts_message()));
    if (auto list = stream.next()) return std::move(*list);
    return fail(error(stream.failure_text()));
}

Result<AnswerStream<SummaryRow>> TwsClient::account_summary(std::string_view group, std::string_view tags) {
    // While registered as live, the id is skipped by order ids, and notice_arrived treats an error
    // bearing it as the end of this request.
    int id = core_->new_request_id();
    auto route = core_->open_route(core_->summaries, id);
    if (!route) {
        // No stream exists yet to retire the id, so it is done by hand.
        core_->retire_request(id);
        return fail(route.error());
    }
    auto core = core_;
    auto stream = stream_of(core_, &ClientCore::summaries, route->first, std::move(route->second),
                            core_->deadline(core_->timings.request), [core, id] {
                                (void)core->send(cancel_account_summary_message(id));
                                // Retired after the cancel, so an error arriving before then is
                                // still taken as the request's and not as an order's.
                                core->retire_request(id);
                            });
    QMX_TRY(core_->send(account_summary_message(id, group, tags)));
    return stream;
}

Result<AnswerStream<PositionRow>> TwsClient::positions() {
    // Held from here until the stream is released, because position rows carry no id to tell two
    // reads apart.
    std::unique_lock flight(core_->positions_flight, std::defer_lock);
    if (!flight.try_lock_for(core_->timings.request)) {
        return fail(error("an earlier positions request did not finish in time"));
    }
    // Must run before the route opens, so that leftover rows are dispatched while no positions
    // stream is listening.
    QMX_TRY(fence(core_));
    auto route = core_->open_route(core_->positions, 0);
    if (!route) return fail(route.error());
    auto core = core_;
    auto stream = stream_of(core_, &ClientCore::positions, route->first, std::move(route->second),
                            core_->deadline(core_->timings.request), [core, flight = std::move(flight)]() mutable {
                                (void)core->send(cancel_positions_message());
                                // Unlocked after the cancel is sent, so the next read's fence goes
                                // out behind it and its answer follows the last old rows.
                                flight.unlock();
                            });
    QMX_TRY(core_->send(positions_message()));
    return stream;
}

Result<AnswerStream<OpenOrdersItem>> TwsClient::all_open_orders() {
    std::unique_lock flight(core_->open_orders_flight, std::defer_lock);
    if (!flight.try_lock_for(core_->timings.request)) {
        return fail(error("an earlier open-orders request did not finish in time"));
    }
    auto route = core_->open_route(core_->open_orders, 0);
    if (!route) return fail(route.error());
    // Nothing to cancel here: the answer ends by itself with OPEN_ORDER_END, and release only
    // frees the lock.
    auto stream = stream_of(core_, &ClientCore::open_orders, route->first, std::move(route->second),
                            core_->deadline(core_->timings.request),
                            [flight = std::move(flight)]() mutable { flight.unlock(); });
    QMX_TRY(core_->send(all_open_orders_message()));
    return stream;
}

Result<AnswerStream<OrderUpdate>> TwsClient::order_updates() {
    {
        std::lock_guard lock(core_->routes_mutex);
        if (!core_->order_updates.entries.empty()) return fail(error("the order-update stream is already open"));
    }
    auto route = core_->open_route(core_->order_updates, 0);
    if (!route) return fail(route.error());
    // Sends no message: dispatch feeds this stream with order reports as they arrive. Without a
    // deadline it lasts until it is released or the connection ends.
    return stream_of(core_, &ClientCore::order_updates, route->first, std::move(route->second), std::nullopt);
}

Result<AnswerStream<PnlUpdate>> TwsClient::pnl(std::string_view account, std::string_view model_code) {
    (void)model_code;  // always the whole account here
    int id = core_->new_request_id();
    auto route = core_->open_route(core_->pnl, id);
    if (!route) {
        core_->retire_request(id);
        return fail(route.error());
    }
    auto core = core_;
    // No deadline, so it ends on a TWS error for this id, on loss of the connection, or on
    // release.
    auto stream = stream_of(core_, &ClientCore::pnl, route->first, std::move(route->second), std::nullopt, [core, id] {
        (void)core->send(cancel_pnl_message(id));
        core->retire_request(id);
    });
    QMX_TRY(core_->send(pnl_message(id, account)));
    return stream;
}

// Uses write_locked and not send, which would take send_mutex again. Success means the order was
// written to the socket; TWS's verdict comes through order_updates.
Result<int> TwsClient::place_order(const StockOrder& order) {
    std::lock_guard lock(core_->send_mutex);
    // Checked before an id is taken, so a closed connection uses none up.
    if (core_->fd < 0 || core_->connection_over.load()) return fail(error("connection to TWS closed"));
    // With next_order_id 5 and a highest seen id of 9 this gives 10; if 10 is a live request id it
    // gives 11, and next_order_id becomes 12.
    int id = core_->take_order_id_locked(order);
    auto frame = place_order_message(id, order, core_->server_version).frame();
    if (!frame) {
        core_->forget_order(id);  // never sent; the id stays used
        return fail(frame.error());
    }
    // The order stays in placed here, since part of the frame may already have gone out.
    if (auto s = core_->write_locked(*frame); !s) return fail(error(s.error().text));
    return id;
}

Result<AnswerStream<CancelItem>> TwsClient::cancel_order(int order_id) {
    // Keyed by the order id, which is not registered as a request, so notices for it take the
    // order path in notice_arrived and are delivered here.
    auto route = core_->open_route(core_->cancels, order_id);
    if (!route) return fail(route.error());
    // dispatch delivers to this route but does not end it: a stream left open runs to the cancel
    // deadline or the end of the connection.
    auto stream = stream_of(core_, &ClientCore::cancels, route->first, std::move(route->second),
                            core_->deadline(core_->timings.cancel));
    QMX_TRY(core_->send(cancel_order_message(order_id, core_->server_version)));
    return stream;
}

Result<AnswerStream<std::vector<ContractDescription>>> TwsClient::matching_symbols(std::string_view pattern) {
    int id = core_->new_request_id();
    auto route = core_->open_route(core_->symbols, id);
    if (!route) {
        core_->retire_request(id);
        return fail(route.error());
    }
    auto core = core_;
    // The deadline starts before the gap wait below, so that wait counts against it: with the
    // defaults, a search right after another has about 2000 of its 3000 ms left for the answer.
    auto stream = stream_of(core_, &ClientCore::symbols, route->first, std::move(route->second),
                            core_->deadline(core_->timings.symbol_search), [core, id] { core->retire_request(id); });
    {
        // Held through the sleep and the send, so searches queue up and each measures its gap from
        // the one before.
        std::lock_guard lock(core_->symbols_mutex);
        if (core_->last_symbol_search) {
            std::this_thread::sleep_until(*core_->last_symbol_search + core_->timings.symbol_search_gap);
        }
        auto sent = core_->send(matching_symbols_message(id, pattern));
        // Taken after the send, which may itself have been delayed by pacing, and recorded even
        // when the send failed.
        core_->last_symbol_search = Clock::now();
        if (!sent) return fail(sent.error());
    }
    return stream;
}

Result<std::vector<ContractDetails>> TwsClient::contract_details(std::string_view symbol) {
    int id = core_->new_request_id();
    auto route = core_->open_route(core_->details, id);
    if (!route) {
        core_->retire_request(id);
        return fail(route.error());
    }
    auto core = core_;
    auto stream = stream_of(core_, &ClientCore::details, route->first, std::move(route->second),
                            core_->deadline(core_->timings.request), [core, id] { core->retire_request(id); });
    QMX_TRY(core_->send(contract_details_message(id, symbol, core_->server_version)));
    std::vector<ContractDetails> out;
    while (auto d = stream.next()) out.push_back(std::move(*d));
    // True once CONTRACT_DATA_END has arrived, so the list is whole, possibly empty.
    if (stream.completed()) return out;
    // 200: no security definition, i.e. TWS knows no such contract.
    if (stream.failure() && stream.failure()->notice && stream.failure()->notice->code == 200) return out;
    // Rows gathered before a timeout or a lost connection are dropped, so a partial list is not
    // mistaken for the full one.
    return fail(error(stream.failure_text()));
}

}  // namespace qmx::tws
