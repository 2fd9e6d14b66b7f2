/*
 * Runs a scripted server on the loopback interface that plays the TWS side of the API to a client
 * under test. One thread accepts connections and starts a worker for each; the worker does the
 * handshake, then reads frames, records them and answers each from a copy of the script. Replies
 * and the test's own pushes meet at a per-connection write lock, which keeps their bytes from
 * mixing. The script, the records and the subscriptions are shared under mutex_, and the test's
 * waits sleep on changed_. That mutex is not recursive and send() takes it, so it must be released
 * before anything is sent. Teardown stops the P&L streamer, then the acceptor, then the workers,
 * and closes the remaining descriptors last.
 */
#include "testing/fake_tws/fake_tws.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <linux/errqueue.h>
#include <linux/net_tstamp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>

namespace qmx::fake_tws {

// Stays in connections_ until the fake is destroyed, so loops over that list also meet ended
// connections. Only the connection's worker reads from fd, while writes can come from the worker,
// the test's thread or the P&L streamer.
struct FakeTws::Connection {
    int fd = -1;
    int id = 0;
    std::mutex write_mutex;          // one writer at a time; taken without mutex_ held
    int frames_sent = 0;             // guarded by write_mutex
    bool dead = false;               // guarded by write_mutex
    int client_id = 0;               // from startApi, before any other frame
    std::atomic<bool> reset{false};  // end with a reset rather than a close
    // guarded by FakeTws::mutex_
    std::set<int> pnl;
    std::set<int> summaries;
    bool positions_active = false;
    // Stays false in the never_answer and hold_after_version modes, which keeps push() away from
    // those connections. It is not cleared when the connection ends; `dead` stops later writes.
    bool handshake_done = false;
};

namespace {

using SystemTime = std::chrono::system_clock::time_point;

// Asks the kernel to stamp received data; without it, read times stand in.
void stamp_arrivals(int fd) {
    // The first flag makes the kernel take a software receive stamp, the second makes it report
    // the stamp; one without the other yields nothing to read.
    int flags = SOF_TIMESTAMPING_RX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE;
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPING, &flags, sizeof flags);
}

// Reads n bytes; `arrived` becomes the receive time of the last byte read.
bool read_exact(int fd, char* out, size_t n, SystemTime* arrived = nullptr) {
    // A stream socket may deliver fewer bytes than asked for, so this repeats until n reaches
    // zero. `arrived` is overwritten on each pass, which leaves the time of the last piece.
    while (n > 0) {
        iovec io{out, n};
        // The CMSG macros read headers in place, so the buffer needs the alignment of cmsghdr, and
        // CMSG_SPACE adds the padding.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(scm_timestamping))];
        msghdr m{};
        m.msg_iov = &io;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        ssize_t r = ::recvmsg(fd, &m, 0);
        if (r < 0 && errno == EINTR) continue;
        // Zero means the peer closed. A close in the middle of a frame also ends here, and the
        // partial data is dropped.
        if (r <= 0) return false;
        if (arrived) {
            *arrived = std::chrono::system_clock::now();
            for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
                if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPING) continue;
                scm_timestamping ts;
                // Copied out because CMSG_DATA is not guaranteed to be aligned for the structure.
                std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                // An all-zero entry means there is no software stamp, so the clock reading taken
                // above stays.
                if (ts.ts[0].tv_sec == 0 && ts.ts[0].tv_nsec == 0) continue;
                *arrived = SystemTime(std::chrono::duration_cast<std::chrono::system_clock::duration>(
                    std::chrono::seconds(ts.ts[0].tv_sec) + std::chrono::nanoseconds(ts.ts[0].tv_nsec)));
            }
        }
        out += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// One length-prefixed payload; none when the peer closed or sent garbage.
std::optional<std::string> read_frame(int fd, std::string& error, SystemTime* arrived = nullptr) {
    // An empty `error` with no payload means the connection ended; a filled one means the peer
    // sent a bad length. Callers rely on this to record only the second as a fixture error.
    unsigned char len[4];
    if (!read_exact(fd, reinterpret_cast<char*>(len), 4)) return std::nullopt;
    // The length is big-endian: bytes 0, 0, 1, 2 give 258. The range check comes before the
    // allocation, so a garbage prefix cannot ask for up to 4 GiB.
    uint32_t n = (uint32_t(len[0]) << 24) | (uint32_t(len[1]) << 16) | (uint32_t(len[2]) << 8) | len[3];
    if (n == 0 || n > 0xFFFFFF) {
        error = "bad frame length " + std::to_string(n);
        return std::nullopt;
    }
    std::string payload(n, '\0');
    // Only the payload read gets `arrived`, so the time belongs to the frame's last byte and not
    // to its prefix.
    if (!read_exact(fd, payload.data(), n, arrived)) return std::nullopt;
    return payload;
}

bool printable(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char ch) {
        // Going through unsigned char puts bytes of 128 and above over the upper limit, whether or
        // not plain char is signed.
        auto c = static_cast<unsigned char>(ch);
        return c >= 32 && c <= 126;
    });
}

// Codes without their own text get a generic one, so a script may use any code. The text for 399
// contains newlines, which gives the client a multi-line error to parse.
std::string place_error_text(int code) {
    switch (code) {
        case 201: return "Order rejected - reason:Insufficient buying power";
        case 103: return "Duplicate order id";
        case 399:
            return "Order Message:\nBUY 100 AAPL NASDAQ.NMS\nWarning: your order will not be placed at the exchange until 2024-01-02 09:30:00 US/Eastern";
        default: return "Order error";
    }
}

// Never throws: empty, non-numeric or out-of-range text becomes 0. Like std::stoi it stops at the
// first non-digit, so "12x" gives 12.
int to_int(const std::string& s) {
    try {
        return std::stoi(s);
    } catch (...) {
        return 0;
    }
}

}  // namespace

FakeTws::FakeTws(FakeTwsScript script) : script_(std::move(script)) {
    next_order_id_ = script_.next_valid_id;
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, so several fakes can run at once; getsockname()
    // below reads back the choice.
    addr.sin_port = 0;
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) wake_pipe_[0] = wake_pipe_[1] = -1;
    // Started last, because accept_loop() uses the listening socket and the pipe at once. The
    // socket already listens, so a client can connect as soon as the constructor returns.
    acceptor_ = std::thread([this] { accept_loop(); });
}

// The order matters. The streamer goes first because it pushes to connections; the acceptor is
// joined next so that no new worker can appear; then the sockets are shut down, which wakes
// workers blocked in a read.
FakeTws::~FakeTws() {
    stop_pnl_stream();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }
    if (wake_pipe_[1] >= 0) (void)!::write(wake_pipe_[1], "x", 1);
    acceptor_.join();
    drop_connections();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        // Taken out of the member so that the joins run without mutex_; each worker needs that
        // mutex to finish.
        workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
    // No thread is left by now, so the list is read without the lock. A descriptor of -1 was
    // already closed by serve() for a reset.
    for (auto& c : connections_) {
        if (c->fd >= 0) ::close(c->fd);
    }
    ::close(listen_fd_);
    if (wake_pipe_[0] >= 0) ::close(wake_pipe_[0]);
    if (wake_pipe_[1] >= 0) ::close(wake_pipe_[1]);
}

void FakeTws::accept_loop() {
    for (;;) {
        pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
        int r = ::poll(p, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        // The pipe is checked before accepting, so a stop request wins over a client that is
        // waiting at the same moment.
        if (r < 0 || (p[1].revents & POLLIN)) return;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Without this option, Nagle's algorithm could hold back small writes and merge the single
        // bytes of the byte_by_byte mode.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        stamp_arrivals(fd);
        auto c = std::make_shared<Connection>();
        c->fd = fd;
        // Held from the stopping_ check to the end of the turn, so a stop cannot slip in between
        // the check and the registration. A socket turned away here is closed on the spot, since
        // it never enters connections_.
        std::lock_guard lock(mutex_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        c->id = ++accepted_;
        connections_.push_back(c);
        workers_.emplace_back([this, c] { serve(c); });
        changed_.notify_all();
    }
}

// Locks mutex_ itself, so the caller must not hold it.
void FakeTws::fixture_error(std::string text) {
    std::lock_guard lock(mutex_);
    errors_.push_back(std::move(text));
    changed_.notify_all();
}

void FakeTws::send(Connection& c, const std::vector<Fields>& frames) {
    bool byte_by_byte;
    int close_after;
    {
        std::lock_guard lock(mutex_);
        byte_by_byte = script_.byte_by_byte;
        close_after = script_.close_after_frames;
    }
    // Held for the whole batch, so frames pushed by another thread cannot land between the frames
    // of one answer.
    std::lock_guard w(c.write_mutex);
    if (c.dead) return;
    std::string bytes;
    for (const auto& f : frames) {
        bytes += frame(f);
        ++c.frames_sent;
        // The count runs over the whole connection and includes the version answer. With
        // close_after_frames at 3, the version answer is frame 1, the account list and next order
        // id are 2 and 3, and the rest of that batch is dropped. A value of 0 still lets one frame
        // out, because counting comes before the test.
        if (close_after >= 0 && c.frames_sent >= close_after) {
            c.dead = true;
            break;
        }
    }
    if (byte_by_byte) {
        for (char ch : bytes) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
            // would end the test process.
            if (::send(c.fd, &ch, 1, MSG_NOSIGNAL) != 1) break;
        }
    } else {
        // Several frames in one write, as TWS often does.
        size_t off = 0;
        while (off < bytes.size()) {
            ssize_t n = ::send(c.fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n <= 0) break;
            off += static_cast<size_t>(n);
        }
    }
    // Comes after the write, so the frames counted above are handed to the socket first. It also
    // wakes the worker's blocked read, which ends the connection.
    if (c.dead) ::shutdown(c.fd, SHUT_RDWR);
}

// True means keep reading, not that the session is open: the two silent modes return true with
// handshake_done still false. False ends the connection.
bool FakeTws::handshake(Connection& c) {
    char api[4];
    if (!read_exact(c.fd, api, 4)) return false;
    // The explicit length of 4 is needed because the NUL would otherwise end the literal after
    // three characters.
    if (std::string(api, 4) != std::string("API\0", 4)) {
        fixture_error("handshake did not start with API\\0");
        return false;
    }
    std::string err;
    auto offer = read_frame(c.fd, err);
    if (!offer) {
        if (!err.empty()) fixture_error(err);
        return false;
    }
    // "v100..177", raw text without a trailing NUL.
    int lo = 0, hi = 0;
    if (offer->size() < 2 || offer->front() != 'v' || offer->back() == '\0' ||
        std::sscanf(offer->c_str(), "v%d..%d", &lo, &hi) != 2) {
        fixture_error("bad version offer: " + *offer);
        return false;
    }
    FakeTwsScript s;
    {
        std::lock_guard lock(mutex_);
        s = script_;
    }
    if (s.never_answer) return true;  // stay connected, answer nothing
    // The lower of the client's maximum and the script's version wins: an offer of v100..151
    // against 177 gives 151. A scripted answer_version bypasses this and is sent as it stands.
    int version = s.answer_version ? *s.answer_version : std::min(hi, s.server_version);
    send(c, {{std::to_string(version), s.connection_time}});
    if (s.hold_after_version) return true;

    auto start = read_frame(c.fd, err);
    if (!start) return false;
    Fields f;
    if (!split_payload(*start, f) || f.size() != 4 || f[0] != "71" || f[1] != "2") {
        fixture_error("expected startApi before anything else");
        return false;
    }
    c.client_id = to_int(f[2]);
    {
        std::lock_guard lock(mutex_);
        // Recorded here because serve() starts recording only after the handshake. The time is the
        // clock now, not the kernel's stamp.
        received_.push_back({c.id, f, std::chrono::system_clock::now()});
        changed_.notify_all();
    }
    if (s.duplicate_client_id) {
        send(c, {error_message(-1, 326,
                               "Unable to connect as the client id is already in use. Retry with a unique client id.",
                               version)});
        ::shutdown(c.fd, SHUT_RDWR);
        return false;
    }
    std::string list;
    // Each account is followed by a comma, the last one too: "DU111,DU222,".
    for (const auto& a : s.accounts) list += a + ",";
    int next_id;
    {
        std::lock_guard lock(mutex_);
        next_id = next_order_id_;
        c.handshake_done = true;
    }
    send(c, {{"15", "1", list},
             {"9", "1", std::to_string(next_id)},
             error_message(-1, 2104, "Market data farm connection is OK:usfarm", version),
             error_message(-1, 2158, "Sec-def data farm connection is OK:secdefnj", version)});
    return true;
}

// Body of a worker thread, from handshake to bookkeeping. It holds its own reference to the
// connection.
void FakeTws::serve(std::shared_ptr<Connection> c) {
    bool live = handshake(*c);
    while (live) {
        {
            // A TWS that stops reading: the client's socket buffer fills up.
            std::unique_lock lock(mutex_);
            // Checked only between frames, so a read already under way still completes after
            // stop_reading is set. stopping_ is part of the condition so that the destructor can
            // join a paused worker.
            changed_.wait(lock, [&] { return stopping_ || !script_.stop_reading; });
        }
        std::string err;
        SystemTime arrived;
        auto payload = read_frame(c->fd, err, &arrived);
        if (!payload) {
            if (!err.empty()) fixture_error(err);
            break;
        }
        Fields f;
        if (!split_payload(*payload, f) || f.empty()) {
            fixture_error("frame without a trailing NUL");
            // The length prefix has already placed the stream at the next frame, so a malformed
            // payload costs only itself.
            continue;
        }
        for (const auto& field : f) {
            // Only reported: the message is still recorded and handled.
            if (!printable(field)) fixture_error("non-printable field in message " + f[0]);
        }
        bool ready;
        {
            std::lock_guard lock(mutex_);
            ready = c->handshake_done;
            received_.push_back({c->id, f, arrived});
            changed_.notify_all();
        }
        if (!ready) {
            // never_answer / hold_after_version: the client should not talk yet.
            continue;
        }
        handle(*c, f);
    }
    {
        // Keeps writers out while the descriptor is closed; otherwise one could write to a number
        // the system has since reused.
        std::lock_guard w(c->write_mutex);
        c->dead = true;
        if (c->reset) {
            // Unread-data aside, a zero linger is what makes close send RST.
            linger hard{1, 0};
            ::setsockopt(c->fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            ::close(c->fd);
            c->fd = -1;
        }
    }
    std::lock_guard lock(mutex_);
    // Failed handshakes count too, since every worker passes here. Clearing the sets takes the
    // ended connection out of active_pnl(), active_summaries() and push_pnl().
    ++closed_;
    c->pnl.clear();
    c->summaries.clear();
    changed_.notify_all();
}

// Dispatches on the message id in the first field, which serve() has checked to exist. Answers
// gather in `out` and leave in one send() at the end, after the locks taken in the branches are
// released.
void FakeTws::handle(Connection& c, const Fields& f) {
    FakeTwsScript s;
    {
        std::lock_guard lock(mutex_);
        s = script_;
    }
    const int v = std::min(s.server_version, 177);
    const std::string& id = f[0];
    // A missing field reads as empty, so a short message is answered with blanks or zeros and
    // never indexes past the end.
    auto arg = [&](size_t i) { return i < f.size() ? f[i] : std::string(); };
    std::vector<Fields> out;

    if (id == "17") {  // managed accounts
        std::string list;
        for (const auto& a : s.accounts) list += a + ",";
        out.push_back({"15", "1", list});
    } else if (id == "49") {  // current time
        out.push_back({"49", "1", "1700000000"});
    } else if (id == "8") {  // reqIds
        std::lock_guard lock(mutex_);
        // Asking does not reserve the id: two requests with no order between them get the same
        // number.
        out.push_back({"9", "1", std::to_string(next_order_id_)});
    } else if (id == "61") {  // positions
        {
            std::lock_guard lock(mutex_);
            c.positions_active = true;
        }
        for (const auto& p : s.positions) out.push_back(position_message(p));
        if (s.positions_end) out.push_back({"62", "1"});
        if (s.late_position) out.push_back(position_message(*s.late_position));
    } else if (id == "64") {  // cancel positions
        std::lock_guard lock(mutex_);
        c.positions_active = false;
    } else if (id == "62") {  // account summary
        int req = to_int(arg(2));
        bool refused;
        {
            std::lock_guard lock(mutex_);
            // Two summaries may be active per connection. A third is refused and not stored, so it
            // needs no cancel; cancelling one of the others frees a place.
            refused = c.summaries.size() >= 2;
            if (!refused) c.summaries.insert(req);
        }
        if (refused) {
            out.push_back(error_message(req, 322, "Maximum number of account summary requests exceeded", v));
        } else {
            for (const auto& r : s.summary) out.push_back(summary_message(req, r));
            if (s.summary_end) out.push_back({"64", "1", std::to_string(req)});
        }
    } else if (id == "63") {  // cancel account summary
        std::lock_guard lock(mutex_);
        c.summaries.erase(to_int(arg(2)));
    } else if (id == "16") {  // all open orders
        out = s.open_orders;
        if (s.open_orders_end) out.push_back({"53", "1"});
    } else if (id == "3") {  // place order
        FakeOrder o;
        o.order_id = to_int(arg(1));
        o.symbol = arg(3);
        o.action = arg(16);
        o.quantity = arg(17);
        o.order_type = arg(18);
        o.limit_price = arg(19);
        o.tif = arg(21);
        o.account = arg(23);
        o.client_id = c.client_id;
        // Derived from the order id, so the cancel branch can report the same value without any
        // stored orders: order 7 has 5007 in both.
        o.perm_id = 5000 + o.order_id;
        {
            std::lock_guard lock(mutex_);
            // Moves past the highest id seen, whatever the reaction: placing 7 makes the next id
            // 8, and a later 3 leaves it at 8.
            next_order_id_ = std::max(next_order_id_, o.order_id + 1);
        }
        FakeStatus st{o.order_id, "PreSubmitted", "0", o.quantity, "0", o.perm_id, c.client_id};
        switch (s.place) {
            case PlaceReaction::Silent: break;
            case PlaceReaction::Error:
                out.push_back(error_message(o.order_id, s.place_error_code, place_error_text(s.place_error_code), v));
                break;
            case PlaceReaction::Reject:
                out.push_back(error_message(o.order_id, 201, s.reject_text, v));
                o.status = "Inactive";
                st.status = "Inactive";
                out.push_back(open_order_message(o, v));
                out.push_back(order_status_message(st));
                break;
            case PlaceReaction::Accept:
            case PlaceReaction::Fill:
                o.status = "PreSubmitted";
                out.push_back(open_order_message(o, v));
                out.push_back(order_status_message(st));
                st.status = "Submitted";
                out.push_back(order_status_message(st));
                if (s.place == PlaceReaction::Fill) {
                    // An order without a limit price still needs a fill price, so it gets a fixed
                    // one.
                    std::string price = o.limit_price.empty() ? "10" : o.limit_price;
                    out.push_back(execution_message(o.order_id, o, o.quantity, price));
                    out.push_back(commission_message());
                    o.status = "Filled";
                    out.push_back(open_order_message(o, v));
                    out.push_back(
                        order_status_message({o.order_id, "Filled", o.quantity, "0", price, o.perm_id, c.client_id}));
                }
                break;
        }
    } else if (id == "4") {  // cancel order
        int order = to_int(arg(2));
        switch (s.cancel) {
            case CancelReaction::Silent: break;
            case CancelReaction::Refuse:
                out.push_back(error_message(order, s.cancel_refusal_code,
                                            "Order with id " + std::to_string(order) + " cannot be cancelled.", v));
                break;
            case CancelReaction::Confirm:
                // Orders are not remembered, so any id is confirmed, and the remaining quantity is
                // a fixed 100 whatever was placed.
                out.push_back(
                    order_status_message({order, "PendingCancel", "0", "100", "0", 5000 + order, c.client_id}));
                out.push_back(order_status_message({order, "Cancelled", "0", "100", "0", 5000 + order, c.client_id}));
                out.push_back(error_message(order, 202, "Order Canceled - reason:", v));
                break;
        }
    } else if (id == "81") {  // matching symbols
        int req = to_int(arg(1));
        // An error code takes precedence over the symbol table; with neither set, the request goes
        // unanswered.
        if (s.symbols_error) {
            out.push_back(error_message(req, *s.symbols_error, "Error processing request", v));
        } else if (s.symbols) {
            out.push_back(symbol_samples_message(req, *s.symbols, v));
        }
    } else if (id == "9") {  // contract details
        int req = to_int(arg(2));
        if (s.details.empty()) {
            out.push_back(error_message(req, 200, "No security definition has been found for the request", v));
        } else {
            for (const auto& d : s.details) out.push_back(contract_data_message(req, d, v));
            out.push_back({"52", "1", std::to_string(req)});
        }
    } else if (id == "92") {  // P&L
        int req = to_int(arg(1));
        bool refused;
        {
            std::lock_guard lock(mutex_);
            refused = script_.refuse_pnl > 0;
            if (refused) {
                // Counts down in the live script, because a change to the local copy would be
                // lost. With refuse_pnl at 2, the next two requests fail and the third subscribes.
                --script_.refuse_pnl;
            } else {
                c.pnl.insert(req);
            }
            changed_.notify_all();
        }
        if (refused) {
            out.push_back(error_message(req, 321, "Error validating request.-'bW' : cause - PnL not available", v));
        } else {
            for (const auto& p : s.pnl_updates) out.push_back(pnl_message(req, p));
        }
    } else if (id == "93") {  // cancel P&L
        std::lock_guard lock(mutex_);
        c.pnl.erase(to_int(arg(1)));
        changed_.notify_all();
    } else if (id == "71") {
        // handshake() consumes the legitimate startApi, so one that arrives here is a repeat.
        fixture_error("startApi sent twice");
    } else {
        fixture_error("unexpected message " + id);
    }
    if (!out.empty()) send(c, out);
}

// The callback runs with mutex_ held, so it must not call back into the fake's locking methods. A
// request already being handled keeps its earlier copy. The notification releases workers paused
// by stop_reading.
void FakeTws::update(const std::function<void(FakeTwsScript&)>& change) {
    std::lock_guard lock(mutex_);
    change(script_);
    changed_.notify_all();
}

std::vector<ReceivedFrame> FakeTws::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::optional<Fields> FakeTws::wait_for_message(const std::string& id, std::chrono::milliseconds timeout,
                                                size_t nth) const {
    std::unique_lock lock(mutex_);
    std::optional<Fields> found;
    changed_.wait_for(lock, timeout, [&] {
        size_t seen = 0;
        for (const auto& r : received_) {
            // `nth` counts from zero, and `seen` advances only on a matching id, so nth = 1 finds
            // the second match. Frames from all connections count together.
            if (!r.fields.empty() && r.fields[0] == id && seen++ == nth) {
                found = r.fields;
                return true;
            }
        }
        return false;
    });
    // Still empty if the timeout passed without a match.
    return found;
}

std::vector<std::string> FakeTws::fixture_errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
}

int FakeTws::connections_accepted() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

bool FakeTws::wait_for_closed(int count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // Counts over the fake's whole life, so a test with reconnects waits for the running total.
    return changed_.wait_for(lock, timeout, [&] { return closed_ >= count; });
}

void FakeTws::push(const std::vector<Fields>& frames) {
    std::vector<std::shared_ptr<Connection>> live;
    {
        std::lock_guard lock(mutex_);
        for (const auto& c : connections_) {
            if (c->handshake_done) live.push_back(c);
        }
    }
    // Sent from a copy of the list, because send() locks mutex_ itself.
    for (const auto& c : live) send(*c, frames);
}

void FakeTws::push_pnl(const FakePnl& p) {
    std::vector<std::pair<std::shared_ptr<Connection>, int>> subs;
    {
        std::lock_guard lock(mutex_);
        for (const auto& c : connections_) {
            for (int req : c->pnl) subs.emplace_back(c, req);
        }
    }
    // Each subscription gets its own message: a connection with requests 5 and 9 receives two.
    for (const auto& [c, req] : subs) send(*c, {pnl_message(req, p)});
}

void FakeTws::drop_connections() {
    std::vector<std::shared_ptr<Connection>> all;
    {
        std::lock_guard lock(mutex_);
        all = connections_;
    }
    for (const auto& c : all) {
        // Waits for a write in progress, so a batch is not cut off halfway by this call.
        std::lock_guard w(c->write_mutex);
        c->dead = true;
        ::shutdown(c->fd, SHUT_RDWR);
    }
}

void FakeTws::restart(int next_valid_id) {
    {
        std::lock_guard lock(mutex_);
        script_.next_valid_id = next_valid_id;
        // Set before the connections drop, so a client that reconnects at once is already told the
        // new id. Recorded frames and errors are kept.
        next_order_id_ = next_valid_id;
    }
    drop_connections();
}

void FakeTws::reset_connections() {
    std::vector<std::shared_ptr<Connection>> all;
    {
        std::lock_guard lock(mutex_);
        all = connections_;
    }
    for (const auto& c : all) {
        std::lock_guard w(c->write_mutex);
        if (c->dead || c->fd < 0) continue;
        // Set before the shutdown, since the woken worker reads it to choose how to close. Only
        // the read side is shut, as shutting the write side would send an ordinary FIN first.
        c->reset = true;
        // Wakes the connection's reader, which closes the socket itself.
        ::shutdown(c->fd, SHUT_RD);
    }
}

void FakeTws::push_raw(const std::string& bytes) {
    std::vector<std::shared_ptr<Connection>> live;
    {
        std::lock_guard lock(mutex_);
        for (const auto& c : connections_) {
            if (c->handshake_done) live.push_back(c);
        }
    }
    for (const auto& c : live) {
        std::lock_guard w(c->write_mutex);
        // Bypasses send(), so these bytes do not count towards close_after_frames and ignore
        // byte_by_byte.
        if (!c->dead) (void)!::send(c->fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
}

void FakeTws::stream_pnl(std::chrono::milliseconds period, const FakePnl& p) {
    // Assigning to a thread that is still joinable would terminate the program, so an earlier
    // stream is joined first.
    stop_pnl_stream();
    {
        std::lock_guard lock(mutex_);
        // Must be set before the thread starts, or the loop would see false on its first check and
        // return.
        pnl_streaming_ = true;
    }
    pnl_streamer_ = std::thread([this, period, p] { pnl_stream_loop(period, p); });
}

void FakeTws::stop_pnl_stream() {
    {
        std::lock_guard lock(mutex_);
        pnl_streaming_ = false;
        changed_.notify_all();
    }
    // Joined without mutex_, which the loop needs in order to see the flag. With no stream running
    // this does nothing.
    if (pnl_streamer_.joinable()) pnl_streamer_.join();
}

void FakeTws::pnl_stream_loop(std::chrono::milliseconds period, FakePnl p) {
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // Advances from the previous deadline, not from the current time, so sending adds no
            // drift: with a 100 ms period and a 30 ms push, the next wait is 70 ms. The first push
            // comes one period after the start.
            next += period;
            if (changed_.wait_until(lock, next, [&] { return !pnl_streaming_ || stopping_; })) return;
        }
        push_pnl(p);
    }
}

int FakeTws::active_pnl() const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& c : connections_) n += static_cast<int>(c->pnl.size());
    return n;
}

bool FakeTws::wait_for_pnl_subscriptions(int count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        int n = 0;
        // Sums here and not through active_pnl(), which would lock mutex_ a second time.
        for (const auto& c : connections_) n += static_cast<int>(c->pnl.size());
        return n >= count;
    });
}

int FakeTws::active_summaries() const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& c : connections_) n += static_cast<int>(c->summaries.size());
    return n;
}

}  // namespace qmx::fake_tws
