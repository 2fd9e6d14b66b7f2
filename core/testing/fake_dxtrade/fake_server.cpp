#include "testing/fake_dxtrade/fake_server.hpp"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <algorithm>
#include <set>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "base/text_case.hpp"
#include "testing/fake_dxtrade/gzip.hpp"
#include "testing/fake_dxtrade/test_certificate.hpp"

namespace qmx::fake {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

namespace {

// Replies for one method and path. Queued ones are used up first, oldest first; the standing one
// then answers every later request. With the queue empty and no standing reply, the route counts
// as unrouted.
struct RouteScript {
    std::deque<Reply> queued;
    std::optional<Reply> standing;
};

// What a running stream accepts from the test thread, handed to its own strand.
struct StreamControl {
    virtual ~StreamControl() = default;
    virtual void post(StreamAction action) = 0;
};

}  // namespace

// Lock order: only `mutex`; no Asio operation is started with it held (its handler may take it).
struct FakeDxTrade::State {
    FakeServerOptions options;
    std::optional<ssl::context> tls;  // outlives every stream made by ioc
    net::io_context ioc;
    tcp::acceptor acceptor{ioc};
    // The test thread's stream actions pass here first, so that they reach
    // their streams in the order they were asked for.
    net::strand<net::io_context::executor_type> controls = net::make_strand(ioc);
    std::vector<std::thread> threads;
    std::string certificate_path;
    uint16_t port = 0;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    // guarded by mutex:
    std::map<std::pair<std::string, std::string>, RouteScript> routes;
    std::set<std::string> stream_paths{"/client/connector"};
    std::deque<std::pair<StreamScript, ClientFrames>> stream_scripts;
    std::vector<RecordedRequest> requests;
    std::vector<StreamRecord> streams;
    // Indexed like streams. The pointers are weak, so that a session whose last handler has run is
    // freed and a later action for it finds nothing.
    std::vector<std::weak_ptr<StreamControl>> stream_controls;
    std::vector<std::function<void()>> held;
    // Streams that read nothing have no read keeping them alive: kept here
    // until the server stops.
    std::vector<std::shared_ptr<void>> deaf_streams;
    // Counts accepted sockets before any TLS handshake; its value after the increment is the
    // connection's number, so the first is 1.
    int connections = 0;
    std::uint64_t flood_sent = 0;

    // Runs f with the mutex held and wakes waiters after unlocking, so they don't wake only to
    // block on it. f must not call update(), wait() or take_reply(): the mutex isn't recursive.
    template <class F>
    void update(F&& f) {
        {
            std::lock_guard lock(mutex);
            f();
        }
        changed.notify_all();
    }

    // The predicate runs under the mutex, first before any sleeping and then at each wake-up, so
    // it may read the guarded fields directly. The result is false if it still doesn't hold when
    // the timeout ends.
    template <class Pred>
    bool wait(std::chrono::milliseconds timeout, Pred pred) const {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, pred);
    }

    // The reply a request gets, or none for an unrouted one.
    std::optional<Reply> take_reply(const std::string& method, const std::string& path) {
        std::lock_guard lock(mutex);
        auto it = routes.find({method, path});
        if (it == routes.end()) return std::nullopt;
        if (!it->second.queued.empty()) {
            Reply r = std::move(it->second.queued.front());
            it->second.queued.pop_front();
            return r;
        }
        return it->second.standing;
    }

    void accept();
};

namespace {

using State = FakeDxTrade::State;

// Splits at the first '?': "/a?x=1&y=?" gives path "/a" and query "x=1&y=?". Without one,
// substr(0, npos) keeps the whole target as the path and the query is empty.
void split_target(RecordedRequest& r) {
    auto q = r.target.find('?');
    r.path = r.target.substr(0, q);
    r.query = q == std::string::npos ? "" : r.target.substr(q + 1);
}

// Closes the TCP socket under any TLS or WebSocket layer without their closing handshakes, so the
// peer sees an abrupt end. Errors land in ec and are ignored, as the socket may already be closed.
template <class Stream>
void drop_connection(Stream& stream) {
    beast::error_code ec;
    auto& socket = beast::get_lowest_layer(stream).socket();
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
}

// One upgraded connection. Its handlers share the connection's strand, so its fields need no lock;
// what the test reads goes into st_.streams[index_]. Pending handlers hold the shared_ptr that
// keeps the session alive: once no read, write or timer is pending it is destroyed, unless
// deaf_streams holds it.
template <class Stream>
class WsSession : public StreamControl, public std::enable_shared_from_this<WsSession<Stream>> {
public:
    WsSession(State& st, Stream&& stream, size_t index, StreamScript script, ClientFrames client_frames)
        : st_(st),
          ws_(std::move(stream)),
          index_(index),
          script_(std::move(script)),
          client_frames_(client_frames),
          timer_(ws_.get_executor()) {}

    void run(http::request<http::string_body> req) {
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.read_message_max(64 * 1024 * 1024);
        // Beast calls this while a read is in progress, so pings are not counted on a stream that
        // doesn't read. Capturing plain this is enough, as ws_ is a member of the session.
        ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
            if (kind != websocket::frame_type::ping) return;
            st_.update([&] { ++st_.streams[index_].client_pings; });
        });
        ws_.async_accept(req, [self = this->shared_from_this()](beast::error_code ec) {
            if (ec) return self->finish(StreamEnd::ClientDropped);
            if (self->client_frames_ == ClientFrames::Read)
                self->read_next();
            else
                self->st_.update([&] { self->st_.deaf_streams.push_back(self); });
            // What the test pushed while the stream opened goes behind the
            // script's first steps.
            std::deque<StreamAction> pushed;
            // out_ is emptied before the script starts, so a script of send A, pause, send B with
            // C pushed during the upgrade goes out as A, C, B.
            pushed.swap(self->out_);
            self->open_ = true;
            self->next_step();
            for (auto& a : pushed) self->out_.push_back(std::move(a));
            if (!self->writing_) self->write_next();
        });
    }

    void post(StreamAction action) override {
        net::post(ws_.get_executor(), [self = this->shared_from_this(), action = std::move(action)]() mutable {
            self->enqueue(std::move(action));
        });
    }

private:
    // Nothing is written before the upgrade is done: Beast's stream takes no
    // frame until then.
    void enqueue(StreamAction action) {
        if (done_) return;
        out_.push_back(std::move(action));
        if (open_ && !writing_) write_next();
    }

    // The first reason wins: after the server's own close or drop, the read that fails as a result
    // must not replace ServerClosed or ServerDropped. Once done_ is set, later actions are
    // discarded and the script stops.
    void finish(StreamEnd end) {
        st_.update([&] {
            auto& rec = st_.streams[index_];
            if (rec.end == StreamEnd::Open) rec.end = end;
        });
        done_ = true;
    }

    // Hands script steps to the write queue up to the next pause, and resumes from there when the
    // timer fires. The pause is measured from the queueing of the steps before it, not from the
    // end of their writes.
    void next_step() {
        while (step_ < script_.size() && !done_) {
            StreamAction a = script_[step_++];
            if (a.kind == StreamAction::Kind::Pause) {
                timer_.expires_after(a.pause);
                timer_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
                    if (!ec) self->next_step();
                });
                return;
            }
            enqueue(std::move(a));
        }
    }

    // Sends the oldest queued action, and each finished write calls it again; writing_ stays true
    // in between because Beast allows one write at a time on a stream. After Close or Drop it is
    // left true, so nothing more is written.
    void write_next() {
        if (out_.empty() || done_) {
            writing_ = false;
            return;
        }
        writing_ = true;
        StreamAction a = std::move(out_.front());
        out_.pop_front();
        auto self = this->shared_from_this();
        switch (a.kind) {
            case StreamAction::Kind::Send: {
                // The handler captures the text too, since the buffer passed to async_write only
                // points at it and must stay valid until the write completes.
                auto text = std::make_shared<std::string>(std::move(a.text));
                ws_.text(true);
                ws_.async_write(net::buffer(*text), [self, text](beast::error_code ec, size_t) {
                    if (ec) return self->finish(StreamEnd::ClientDropped);
                    self->write_next();
                });
                return;
            }
            case StreamAction::Kind::Close:
                finish(StreamEnd::ServerClosed);
                ws_.async_close(websocket::close_code::normal,
                                [self](beast::error_code) { drop_connection(self->ws_.next_layer()); });
                return;
            case StreamAction::Kind::Drop:
                finish(StreamEnd::ServerDropped);
                drop_connection(ws_.next_layer());
                return;
            case StreamAction::Kind::Pause: write_next(); return;
        }
    }

    // Keeps one read pending until the stream ends. That read also lets Beast handle pings and the
    // client's close frame, and it keeps the session alive while nothing is being written.
    void read_next() {
        ws_.async_read(buffer_, [self = this->shared_from_this()](beast::error_code ec, size_t) {
            if (ec == websocket::error::closed) return self->finish(StreamEnd::ClientClosed);
            if (ec) return self->finish(StreamEnd::ClientDropped);
            bool text = self->ws_.got_text();
            std::string payload = beast::buffers_to_string(self->buffer_.data());
            // async_read appends to the buffer, so without this the next message would begin with
            // the text of this one.
            self->buffer_.consume(self->buffer_.size());
            self->st_.update([&] {
                auto& rec = self->st_.streams[self->index_];
                if (text)
                    rec.client_texts.push_back(std::move(payload));
                else
                    ++rec.client_binary_frames;
            });
            self->read_next();
        });
    }

    State& st_;
    websocket::stream<Stream> ws_;
    size_t index_;
    StreamScript script_;
    ClientFrames client_frames_;
    size_t step_ = 0;
    net::steady_timer timer_;
    std::deque<StreamAction> out_;
    bool open_ = false;
    bool writing_ = false;
    bool done_ = false;
    beast::flat_buffer buffer_;
};

// One client connection, plain or TLS, that reads a request, answers it and reads the next.
// Pending handlers hold the shared_ptr that keeps it alive. On an upgrade it gives its stream away
// to a WsSession and ends.
template <class Stream>
class HttpSession : public std::enable_shared_from_this<HttpSession<Stream>> {
public:
    HttpSession(State& st, Stream&& stream, int connection)
        : st_(st), stream_(std::move(stream)), connection_(connection), timer_(stream_.get_executor()) {}

    void run() {
        // A Beast parser handles a single message, and release() has moved the last one out, so
        // each request gets a new one.
        parser_.emplace();
        parser_->body_limit(64 * 1024 * 1024);
        http::async_read(stream_, buffer_, *parser_, [self = this->shared_from_this()](beast::error_code ec, size_t) {
            if (ec) return drop_connection(self->stream_);
            self->on_request(self->parser_->release());
        });
    }

private:
    // Records the request, then picks the answer: a scripted reply comes first, next a stream if
    // the path takes upgrades, otherwise 404. A reply set for a stream path therefore takes the
    // place of the upgrade.
    void on_request(http::request<http::string_body> req) {
        RecordedRequest rec;
        rec.arrived = std::chrono::steady_clock::now();
        rec.connection = connection_;
        rec.method = std::string(req.method_string());
        rec.target = std::string(req.target());
        split_target(rec);
        for (const auto& f : req) rec.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
        rec.body = req.body();
        rec.websocket_upgrade = websocket::is_upgrade(req);

        // Taken before update() because take_reply() locks the same mutex.
        std::optional<Reply> reply = st_.take_reply(rec.method, rec.path);
        std::shared_ptr<WsSession<Stream>> ws;
        // A stream is counted and can be pushed to from the same moment.
        st_.update([&] {
            if (!reply && rec.websocket_upgrade && st_.stream_paths.count(rec.path) > 0) {
                size_t stream_index = st_.streams.size();
                st_.streams.push_back(StreamRecord{rec, {}, 0, 0, StreamEnd::Open});
                StreamScript script;
                ClientFrames client_frames = ClientFrames::Read;
                // Streams take scripts in the order they open; without one the stream sends
                // nothing of its own and reads the client's frames.
                if (!st_.stream_scripts.empty()) {
                    std::tie(script, client_frames) = std::move(st_.stream_scripts.front());
                    st_.stream_scripts.pop_front();
                }
                ws = std::make_shared<WsSession<Stream>>(st_, std::move(stream_), stream_index, std::move(script),
                                                         client_frames);
                if (st_.stream_controls.size() <= stream_index) st_.stream_controls.resize(stream_index + 1);
                st_.stream_controls[stream_index] = ws;
            }
            // Stored before the answer is sent, so once a client has its response the test can
            // count on finding the request in requests().
            st_.requests.push_back(rec);
        });

        if (ws) {
            ws->run(std::move(req));
            return;
        }

        Reply r = reply ? std::move(*reply) : Reply{404, "", {}, {}, false, false, false};
        // With no delay a drop wins over hold. With a delay set, a held reply waits for
        // release_held() and the delay is ignored.
        if (r.drop && r.delay.count() == 0) return drop_connection(stream_);
        bool keep_alive = req.keep_alive();
        unsigned version = req.version();
        auto answer = [self = this->shared_from_this(), r, keep_alive, version] {
            if (r.drop) return drop_connection(self->stream_);
            self->send(r, keep_alive, version);
        };
        if (r.hold) {
            // release_held() calls this on the test's thread, while the stream may be used on its
            // own strand only.
            auto on_strand = [executor = stream_.get_executor(), answer] { net::post(executor, answer); };
            st_.update([&] { st_.held.push_back(on_strand); });
        } else if (r.delay.count() > 0) {
            timer_.expires_after(r.delay);
            timer_.async_wait([answer](beast::error_code ec) {
                if (!ec) answer();
            });
        } else {
            answer();
        }
    }

    void send(const Reply& r, bool keep_alive, unsigned version) {
        if (r.flood != Reply::Flood::None) return send_flood(r);
        auto res = std::make_shared<http::response<http::string_body>>();
        res->version(version);
        res->result(r.status);
        if (!r.reason.empty()) res->reason(r.reason);
        // insert() keeps repeated names, which two Set-Cookie headers need; set() would replace
        // the first.
        for (const auto& [name, value] : r.headers) res->insert(name, value);
        if (r.gzip) {
            res->set(http::field::content_encoding, "gzip");
            res->body() = gzip_compress(r.body);
        } else {
            res->body() = r.body;
        }
        res->keep_alive(keep_alive);
        // Sets Content-Length from the body as it stands, so it has to come after compression.
        res->prepare_payload();
        if (r.hold_body || r.drip_every.count() > 0) return send_slowly(res, r);
        http::async_write(stream_, *res, [self = this->shared_from_this(), res](beast::error_code ec, size_t) {
            if (ec || !res->keep_alive()) return drop_connection(self->stream_);
            self->buffer_.consume(self->buffer_.size());
            self->run();
        });
    }

    using Response = http::response<http::string_body>;

    // Head first; the body held back, or written a byte at a time.
    void send_slowly(std::shared_ptr<Response> res, const Reply& r) {
        struct Slow {
            std::shared_ptr<Response> res;
            http::response_serializer<http::string_body> head;
            std::string body;
            size_t sent = 0;
            explicit Slow(std::shared_ptr<Response> x) : res(std::move(x)), head(*res), body(res->body()) {}
        };
        auto slow = std::make_shared<Slow>(std::move(res));
        auto self = this->shared_from_this();
        bool hold_body = r.hold_body;
        auto every = r.drip_every;
        // The head already announces the full Content-Length, so the client goes on waiting for
        // the bytes that are held back or dripped.
        http::async_write_header(stream_, slow->head, [self, slow, hold_body, every](beast::error_code ec, size_t) {
            if (ec) return drop_connection(self->stream_);
            // The connection stays open with its answer unfinished.
            if (hold_body) return self->st_.update([&] { self->st_.deaf_streams.push_back(self); });
            self->drip(slow, every);
        });
    }

    // Written by hand: Beast would not send a body it cannot finish.
    void send_flood(const Reply& r) {
        struct Flood {
            std::string head;
            std::string piece;
            std::uint64_t left = 0;
        };
        auto flood = std::make_shared<Flood>();
        flood->head = "HTTP/1.1 " + std::to_string(r.status) + " OK\r\n";
        for (const auto& [name, value] : r.headers) flood->head += name + ": " + value + "\r\n";
        bool chunked = r.flood == Reply::Flood::Chunked;
        flood->head += chunked ? std::string("Transfer-Encoding: chunked\r\n")
                               : "Content-Length: " + std::to_string(r.declared_length) + "\r\n";
        flood->head += "\r\n";
        constexpr size_t piece_size = 64 * 1024;
        std::string blanks(piece_size, ' ');
        // 10000 is the chunk size in hex: 0x10000 = 65536 = 64 * 1024, the number of blanks.
        // Changing piece_size means changing this text too.
        flood->piece = chunked ? "10000\r\n" + blanks + "\r\n" : blanks;
        flood->left = r.flood_bytes;
        net::async_write(stream_, net::buffer(flood->head),
                         [self = this->shared_from_this(), flood](beast::error_code ec, size_t) {
                             if (ec) return drop_connection(self->stream_);
                             self->flood_next(flood, piece_size);
                         });
    }

    // Writes whole pieces until left is 0, then closes, with no final chunk in the chunked case.
    // For flood_bytes 100000, left goes 100000, 34464, 0: two pieces, so flood_sent grows by
    // 131072, counting blanks but not chunk framing.
    template <class Flood>
    void flood_next(std::shared_ptr<Flood> flood, size_t piece_size) {
        if (flood->left == 0) return drop_connection(stream_);
        net::async_write(stream_, net::buffer(flood->piece),
                         [self = this->shared_from_this(), flood, piece_size](beast::error_code ec, size_t) {
                             if (ec) return drop_connection(self->stream_);
                             flood->left -= std::min<std::uint64_t>(flood->left, piece_size);
                             self->st_.update([&] { self->st_.flood_sent += piece_size; });
                             self->flood_next(flood, piece_size);
                         });
    }

    // Waits one interval before each byte, so a body of 3 bytes at 50 ms takes at least 150 ms.
    // After the last byte the connection goes back to reading requests; an empty body does so at
    // once.
    template <class Slow>
    void drip(std::shared_ptr<Slow> slow, std::chrono::milliseconds every) {
        if (slow->sent == slow->body.size()) {
            buffer_.consume(buffer_.size());
            return run();
        }
        timer_.expires_after(every);
        timer_.async_wait([self = this->shared_from_this(), slow, every](beast::error_code ec) {
            if (ec) return;
            net::async_write(self->stream_, net::buffer(slow->body.data() + slow->sent, 1),
                             [self, slow, every](beast::error_code wec, size_t) {
                                 if (wec) return drop_connection(self->stream_);
                                 ++slow->sent;
                                 self->drip(slow, every);
                             });
        });
    }

    State& st_;
    Stream stream_;
    int connection_;
    net::steady_timer timer_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
};

}  // namespace

// Accepts one connection and calls itself again for the next, without waiting for a TLS handshake
// to finish. An accept error ends the chain, and no further connections are taken.
void State::accept() {
    // Each connection's handlers run one at a time, on whichever thread is free.
    acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
        if (ec) return;
        // Answers and stream frames go out at once, not held back for
        // Nagle's algorithm to wait on the client's delayed ACK.
        beast::error_code nodelay_ec;
        socket.set_option(tcp::no_delay(true), nodelay_ec);
        int id = 0;
        update([&] { id = ++connections; });
        if (tls) {
            using TlsStream = beast::ssl_stream<beast::tcp_stream>;
            auto stream = std::make_shared<TlsStream>(beast::tcp_stream(std::move(socket)), *tls);
            stream->async_handshake(ssl::stream_base::server, [this, stream, id](beast::error_code hec) {
                if (hec) return;
                std::make_shared<HttpSession<TlsStream>>(*this, std::move(*stream), id)->run();
            });
        } else {
            std::make_shared<HttpSession<beast::tcp_stream>>(*this, beast::tcp_stream(std::move(socket)), id)->run();
        }
        accept();
    });
}

namespace {

// stop() makes run() return without working through the remaining handlers; after the joins no
// handler runs, so the caller may touch State without the lock.
void stop_threads(State& st) {
    st.ioc.stop();
    for (auto& t : st.threads)
        if (t.joinable()) t.join();
}

}  // namespace

FakeDxTrade::FakeDxTrade(FakeServerOptions options) : state_(std::make_unique<State>()) {
    State& st = *state_;
    st.options = options;
    if (options.tls) {
        TestCertificate cert = make_test_certificate();
        st.tls.emplace(ssl::context::tls_server);
        st.tls->use_certificate_chain(net::buffer(cert.certificate_pem));
        st.tls->use_private_key(net::buffer(cert.private_key_pem), ssl::context::pem);
        // mkstemps replaces the six X's in place; the 4 is the length of the ".pem" suffix it has
        // to leave alone.
        char path[] = "/tmp/qmx-fake-dxtrade-XXXXXX.pem";
        int fd = mkstemps(path, 4);
        if (fd < 0) throw std::runtime_error("fake server: cannot create certificate file");
        bool ok = ::write(fd, cert.certificate_pem.data(), cert.certificate_pem.size()) ==
                  static_cast<ssize_t>(cert.certificate_pem.size());
        ::close(fd);
        if (!ok) throw std::runtime_error("fake server: cannot write certificate file");
        st.certificate_path = path;
    }
    // Port 0 lets the system choose a free port, which is read back after bind, so several servers
    // can run side by side.
    tcp::endpoint ep(net::ip::make_address("127.0.0.1"), 0);
    st.acceptor.open(ep.protocol());
    st.acceptor.set_option(net::socket_base::reuse_address(true));
    st.acceptor.bind(ep);
    st.acceptor.listen();
    st.port = st.acceptor.local_endpoint().port();
    // Has to precede the threads: run() returns at once when the io_context has no work, and the
    // pending accept is that work.
    st.accept();
    auto serve = [&st] {
        try {
            st.ioc.run();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "fake DXtrade server stopped: %s\n", e.what());
        }
    };
    try {
        for (int i = 0; i < std::max(options.threads, 1); ++i) st.threads.emplace_back(serve);
    } catch (...) {
        stop_threads(st);  // no destructor runs for a constructor that throws
        throw;
    }
}

// Joins first, then drops held answers and deaf streams while ioc still exists, because the
// sessions they own have sockets and timers tied to it. The certificate file is removed last, if
// there was one.
FakeDxTrade::~FakeDxTrade() {
    stop_threads(*state_);
    state_->held.clear();
    state_->deaf_streams.clear();
    if (!state_->certificate_path.empty()) std::remove(state_->certificate_path.c_str());
}

uint16_t FakeDxTrade::port() const { return state_->port; }

std::string FakeDxTrade::base_url() const {
    return std::string(state_->options.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(state_->port);
}

std::string FakeDxTrade::certificate_file() const { return state_->certificate_path; }

// Replaces the standing reply and leaves queued ones in place; they still go out first.
void FakeDxTrade::set_route(std::string method, std::string path, Reply reply) {
    state_->update([&] { state_->routes[{std::move(method), std::move(path)}].standing = std::move(reply); });
}

// Each queued reply answers one request: a queued 500 with a standing 200 gives 500, 200, 200.
void FakeDxTrade::queue_route(std::string method, std::string path, Reply reply) {
    state_->update([&] { state_->routes[{std::move(method), std::move(path)}].queued.push_back(std::move(reply)); });
}

// The list is swapped out under the lock and called without it, because the calls post to Asio.
// Replies held after the swap wait for the next call.
void FakeDxTrade::release_held() {
    std::vector<std::function<void()>> held;
    state_->update([&] { held.swap(state_->held); });
    for (auto& h : held) h();
}

void FakeDxTrade::add_stream_path(std::string path) {
    state_->update([&] { state_->stream_paths.insert(std::move(path)); });
}

void FakeDxTrade::queue_stream_script(StreamScript script, ClientFrames client_frames) {
    state_->update([&] { state_->stream_scripts.emplace_back(std::move(script), client_frames); });
}

size_t FakeDxTrade::stream_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->streams.size();
}

StreamRecord FakeDxTrade::stream(size_t index) const {
    std::lock_guard lock(state_->mutex);
    if (index >= state_->streams.size()) throw std::out_of_range("fake server: no stream " + std::to_string(index));
    return state_->streams[index];
}

namespace {

// Two hops keep the order: the controls strand takes actions as they were asked for, then post()
// queues them on the stream's strand. The index is looked up when the handler runs; if no such
// stream exists or its session is gone, the action is dropped without notice.
void post_action(State& st, size_t index, StreamAction action) {
    net::post(st.controls, [&st, index, action = std::move(action)]() mutable {
        std::shared_ptr<StreamControl> control;
        {
            std::lock_guard lock(st.mutex);
            if (index < st.stream_controls.size()) control = st.stream_controls[index].lock();
        }
        if (control) control->post(std::move(action));
    });
}

}  // namespace

void FakeDxTrade::push(size_t stream_index, std::string text) {
    post_action(*state_, stream_index, StreamAction::send(std::move(text)));
}

void FakeDxTrade::close_stream(size_t stream_index) { post_action(*state_, stream_index, StreamAction::close()); }

void FakeDxTrade::drop_stream(size_t stream_index) { post_action(*state_, stream_index, StreamAction::drop()); }

std::vector<RecordedRequest> FakeDxTrade::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

std::vector<RecordedRequest> FakeDxTrade::requests_to(std::string_view method, std::string_view path) const {
    std::lock_guard lock(state_->mutex);
    std::vector<RecordedRequest> out;
    for (const auto& r : state_->requests)
        if (r.method == method && r.path == path) out.push_back(r);
    return out;
}

std::uint64_t FakeDxTrade::flood_bytes_sent() const {
    std::lock_guard lock(state_->mutex);
    return state_->flood_sent;
}

size_t FakeDxTrade::connections_accepted() const {
    std::lock_guard lock(state_->mutex);
    return static_cast<size_t>(state_->connections);
}

// Counts from the server's start, so earlier requests are part of the total; a second one is
// awaited with count 2.
bool FakeDxTrade::wait_requests(std::string_view method, std::string_view path, size_t count,
                                std::chrono::milliseconds timeout) const {
    return state_->wait(timeout, [&] {
        size_t n = 0;
        for (const auto& r : state_->requests) n += (r.method == method && r.path == path);
        return n >= count;
    });
}

bool FakeDxTrade::wait_streams(size_t count, std::chrono::milliseconds timeout) const {
    return state_->wait(timeout, [&] { return state_->streams.size() >= count; });
}

bool FakeDxTrade::wait_held(size_t count, std::chrono::milliseconds timeout) const {
    return state_->wait(timeout, [&] { return state_->held.size() >= count; });
}

// An index whose stream hasn't opened yet counts as not reached, so the wait may begin before the
// client connects.
bool FakeDxTrade::wait_client_texts(size_t stream_index, size_t count, std::chrono::milliseconds timeout) const {
    return state_->wait(timeout, [&] {
        return stream_index < state_->streams.size() && state_->streams[stream_index].client_texts.size() >= count;
    });
}

// Can't succeed with a count above 0 on a stream that doesn't read, where pings go uncounted.
bool FakeDxTrade::wait_client_pings(size_t stream_index, size_t count, std::chrono::milliseconds timeout) const {
    return state_->wait(timeout, [&] {
        return stream_index < state_->streams.size() && state_->streams[stream_index].client_pings >= count;
    });
}

bool FakeDxTrade::wait_stream_end(size_t stream_index, std::chrono::milliseconds timeout) const {
    return state_->wait(timeout, [&] {
        return stream_index < state_->streams.size() && state_->streams[stream_index].end != StreamEnd::Open;
    });
}

// A repeated header yields the value of its first entry. A missing one yields nullopt, while one
// sent empty yields an empty string.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (iequals(n, name)) return v;
    return std::nullopt;
}

std::vector<std::string> RecordedRequest::header_names() const {
    std::vector<std::string> out;
    for (const auto& h : headers) out.push_back(h.first);
    return out;
}

Reply Reply::json(std::string body, unsigned status) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    r.headers.emplace_back("Content-Type", "application/json");
    return r;
}

Reply Reply::text(std::string body, unsigned status) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    r.headers.emplace_back("Content-Type", "text/html; charset=UTF-8");
    return r;
}

Reply Reply::redirect(unsigned status, std::string location) {
    Reply r;
    r.status = status;
    r.headers.emplace_back("Location", std::move(location));
    return r;
}

Reply Reply::chunked_flood(std::uint64_t bytes) {
    Reply r = text({});
    r.flood = Flood::Chunked;
    r.flood_bytes = bytes;
    return r;
}

// The two lengths are independent: a declared_length above the bytes sent makes the connection
// close before the body is complete.
Reply Reply::declared_flood(std::uint64_t declared_length, std::uint64_t bytes) {
    Reply r = text({});
    r.flood = Flood::Declared;
    r.declared_length = declared_length;
    r.flood_bytes = bytes;
    return r;
}

Reply& Reply::with_header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

Reply& Reply::with_cookie(std::string set_cookie_value) {
    return with_header("Set-Cookie", std::move(set_cookie_value));
}

}  // namespace qmx::fake
