#include "dxtrade/ws/stream_socket.hpp"

#include "base/utf8.hpp"
#include "dxtrade/header_text.hpp"
#include "dxtrade/ws/upgrade_answer_layer.hpp"

#include <optional>
#include <variant>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace qmx {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

using PlainWs = websocket::stream<UpgradeAnswerLayer<beast::tcp_stream>>;
using TlsWs = websocket::stream<UpgradeAnswerLayer<beast::ssl_stream<beast::tcp_stream>>>;

struct WsUrl {
    bool tls = false;
    std::string host;
    std::string port;
    std::string target;
};

std::expected<WsUrl, std::string> parse_ws_url(std::string_view url) {
    WsUrl u;
    auto sep = url.find("://");
    if (sep == url.npos) return std::unexpected("relative URL without a base: " + std::string(url));
    std::string_view scheme = url.substr(0, sep);
    if (scheme == "ws" || scheme == "http") {
        u.tls = false;
    } else if (scheme == "wss" || scheme == "https") {
        u.tls = true;
    } else {
        return std::unexpected("URL scheme not supported: " + std::string(scheme));
    }
    std::string_view rest = url.substr(sep + 3);
    auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    std::string_view tail = end == rest.npos ? std::string_view() : rest.substr(end);
    if (auto at = authority.rfind('@'); at != authority.npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    std::string_view port;
    if (host.starts_with('[')) {
        auto close = host.find(']');
        if (close == host.npos) return std::unexpected("invalid IPv6 address in URL");
        if (close + 1 < host.size()) {
            if (host[close + 1] != ':') return std::unexpected("invalid port in URL");
            port = host.substr(close + 2);
        }
        host = host.substr(1, close - 1);
    } else if (auto colon = host.rfind(':'); colon != host.npos) {
        port = host.substr(colon + 1);
        host = host.substr(0, colon);
    }
    if (host.empty()) return std::unexpected("URL has no host");
    for (char c : port)
        if (c < '0' || c > '9') return std::unexpected("invalid port in URL");
    if (auto hash = tail.find('#'); hash != tail.npos) tail = tail.substr(0, hash);
    u.host = std::string(host);
    u.port = port.empty() ? (u.tls ? "443" : "80") : std::string(port);
    u.target = tail.empty() ? "/" : (tail.front() == '?' ? "/" + std::string(tail) : std::string(tail));
    return u;
}

// A Location may be absolute or relative to the URL that answered.
std::string resolve_location(const WsUrl& from, std::string_view location) {
    if (location.find("://") != location.npos) return std::string(location);
    std::string base = std::string(from.tls ? "wss://" : "ws://") + from.host + ":" + from.port;
    if (location.starts_with('/')) return base + std::string(location);
    auto slash = from.target.rfind('/', from.target.find('?'));
    return base + from.target.substr(0, slash + 1) + std::string(location);
}

bool is_ip_address(const std::string& host) {
    beast::error_code ec;
    net::ip::make_address(host, ec);
    return !ec;
}

// The texts of a failed open may quote the server (its reason phrase, a
// Location and the host or scheme in it) in whatever bytes it sent.
CoreError open_error(std::string_view text) { return CoreError::websocket(sanitize_utf8(text)); }

struct Step {
    bool done = false;
    beast::error_code ec;
};

enum class AttemptKind { Open, Redirect, Failed };
struct Attempt {
    AttemptKind kind;
    std::string text;  // Redirect: the location; Failed: the reason
};

// Where an upgrade the server did not take leads: to its redirect, or to a
// failure naming the server's status.
Attempt refused(const WsUrl& url, const UpgradeAnswerHead* refusal, beast::error_code ec) {
    unsigned status = refusal ? refusal->result_int() : 0;
    if (status >= 300 && status < 400) {
        auto location = refusal->find(http::field::location);
        if (location == refusal->end())
            return {AttemptKind::Failed, "Redirect without Location header (HTTP " + std::to_string(status) + ")"};
        return {AttemptKind::Redirect, resolve_location(url, std::string(location->value()))};
    }
    if (status != 0)
        return {AttemptKind::Failed, "HTTP error: " + std::to_string(status) + " " + std::string(refusal->reason())};
    return {AttemptKind::Failed, "WebSocket handshake failed: " + ec.message()};
}

}  // namespace

struct StreamSocket::Impl {
    std::unique_ptr<ssl::context> tls;  // outlives the stream
    net::io_context ioc;
    std::variant<std::monostate, std::unique_ptr<PlainWs>, std::unique_ptr<TlsWs>> ws;
    beast::flat_buffer buffer;
    // The one read in flight, resumed by the next read() after an idle one.
    std::shared_ptr<Step> pending_read;
    bool ended = false;
    std::chrono::nanoseconds read_timeout = std::chrono::seconds(15);
    std::chrono::milliseconds handshake_timeout{30'000};
    std::chrono::milliseconds close_timeout{1'000};

    template <class F>
    decltype(auto) visit(F&& f) {
        if (auto* p = std::get_if<std::unique_ptr<PlainWs>>(&ws)) return f(**p);
        return f(*std::get<std::unique_ptr<TlsWs>>(ws));
    }

    // Liveness: the last frame of any kind from the server (data, ping, pong,
    // close), the pings sent since, and the one ping write in flight. Only
    // time spent waiting inside a read counts as the server's silence: a
    // pause between reads is the client's own, and what came meanwhile is
    // still unread.
    std::chrono::milliseconds ping_after{0};
    std::chrono::milliseconds lost_after{0};
    Clock::time_point heard{};
    Clock::time_point last_ping{};
    bool unanswered = false;              // a ping of this quiet spell is not answered yet
    Clock::duration waited_unanswered{};  // time read() waited since that ping
    std::shared_ptr<Step> ping_write;

    void hear() {
        heard = Clock::now();
        unanswered = false;
        waited_unanswered = {};
    }

    bool ping_in_flight() const { return ping_write && !ping_write->done; }

    bool keep_alive_on() const { return ping_after.count() > 0 && lost_after.count() > 0; }

    // The ping must also have had its time to come back while the client
    // waited, so the server is given lost_after - ping_after of waiting.
    Clock::duration answer_wait_left() const { return (lost_after - ping_after) - waited_unanswered; }

    // Pings a quiet server; true once it has answered nothing for lost_after.
    bool keep_alive(Clock::time_point now) {
        if (!keep_alive_on()) return false;
        if (unanswered && now - heard >= lost_after && answer_wait_left() <= Clock::duration::zero()) return true;
        if (now - heard >= ping_after && now - last_ping >= ping_after && !ping_in_flight()) {
            auto step = std::make_shared<Step>();
            ping_write = step;
            visit([&](auto& w) {
                w.async_ping({}, [step](beast::error_code ec) {
                    step->ec = ec;
                    step->done = true;
                });
            });
            last_ping = now;
            unanswered = true;
        }
        return false;
    }

    // When keep_alive next has something to do.
    Clock::time_point next_keep_alive(Clock::time_point now) const {
        if (!keep_alive_on()) return Clock::time_point::max();
        Clock::time_point at = heard + ping_after;
        if (at <= now) at = last_ping + ping_after;
        if (unanswered) at = std::min(at, std::max(heard + lost_after, now + answer_wait_left()));
        return std::max(at, now + std::chrono::milliseconds(1));
    }

    bool has_stream() const { return !std::holds_alternative<std::monostate>(ws); }

    // Runs handlers until `step` is done or the deadline passes.
    bool pump(const Step& step, Clock::time_point deadline) {
        while (!step.done && Clock::now() < deadline) {
            ioc.restart();
            ioc.run_one_until(deadline);
        }
        return step.done;
    }

    void close_tcp() {
        if (!has_stream()) return;
        visit([](auto& w) {
            beast::error_code ec;
            beast::get_lowest_layer(w).socket().shutdown(tcp::socket::shutdown_both, ec);
            beast::get_lowest_layer(w).socket().close(ec);
        });
        ended = true;
        // Let the cancelled operations finish so nothing is left half-done.
        ioc.restart();
        ioc.run_for(std::chrono::milliseconds(200));
    }

    ~Impl() { close_tcp(); }

    // One asynchronous step, started with the handler that ends it, run
    // until it ends: its error, or none when the deadline came first.
    template <class Start>
    std::optional<beast::error_code> run_step(Start&& start, Clock::time_point deadline) {
        auto step = std::make_shared<Step>();
        start([step](beast::error_code ec) {
            step->ec = ec;
            step->done = true;
        });
        if (!pump(*step, deadline)) return std::nullopt;
        return step->ec;
    }

    Attempt timed_out(const char* what) {
        close_tcp();
        return {AttemptKind::Failed, std::string(what) + " timed out"};
    }

    // One connection and upgrade, step by step; each step gives the
    // attempt's failure, or none once it is done. `same_host`: the URL is on
    // the host first asked; only then do the request's own Host header and
    // its cookies go along.
    template <class Ws>
    Attempt attempt(Ws& w, const WsUrl& url, bool same_host, const StreamOpenRequest& rq, Clock::time_point deadline);
    std::expected<tcp::resolver::results_type, Attempt> resolve(const WsUrl& url, Clock::time_point deadline);
    template <class Ws>
    std::optional<Attempt> connect(Ws& w, const tcp::resolver::results_type& endpoints, Clock::time_point deadline);
    std::optional<Attempt> tls_handshake(TlsWs& w, const WsUrl& url, Clock::time_point deadline);
    template <class Ws>
    Attempt upgrade(Ws& w, const WsUrl& url, bool same_host, const StreamOpenRequest& rq, Clock::time_point deadline);
};

template <class Ws>
Attempt StreamSocket::Impl::attempt(Ws& w, const WsUrl& url, bool same_host, const StreamOpenRequest& rq,
                                    Clock::time_point deadline) {
    auto endpoints = resolve(url, deadline);
    if (!endpoints) return std::move(endpoints.error());
    if (auto failed = connect(w, *endpoints, deadline)) return std::move(*failed);
    if constexpr (std::is_same_v<Ws, TlsWs>) {
        if (auto failed = tls_handshake(w, url, deadline)) return std::move(*failed);
    }
    return upgrade(w, url, same_host, rq, deadline);
}

std::expected<tcp::resolver::results_type, Attempt> StreamSocket::Impl::resolve(const WsUrl& url,
                                                                                Clock::time_point deadline) {
    tcp::resolver resolver(ioc);
    // Shared with the handler, which may run after a time-out.
    auto endpoints = std::make_shared<tcp::resolver::results_type>();
    auto resolved = run_step(
        [&](auto done) {
            resolver.async_resolve(url.host, url.port, [endpoints, done](beast::error_code ec, auto results) {
                *endpoints = std::move(results);
                done(ec);
            });
        },
        deadline);
    if (!resolved) {
        resolver.cancel();
        return std::unexpected(timed_out("Name resolution"));
    }
    if (*resolved)
        return std::unexpected(
            Attempt{AttemptKind::Failed, "Failed to resolve " + url.host + ": " + resolved->message()});
    return std::move(*endpoints);
}

template <class Ws>
std::optional<Attempt> StreamSocket::Impl::connect(Ws& w, const tcp::resolver::results_type& endpoints,
                                                   Clock::time_point deadline) {
    auto connected = run_step(
        [&](auto done) {
            beast::get_lowest_layer(w).async_connect(endpoints,
                                                     [done](beast::error_code ec, const auto&) { done(ec); });
        },
        deadline);
    if (!connected) return timed_out("TCP connect");
    if (*connected) return Attempt{AttemptKind::Failed, "Connection failed: " + connected->message()};
    beast::get_lowest_layer(w).socket().set_option(tcp::no_delay(true));
    return std::nullopt;
}

std::optional<Attempt> StreamSocket::Impl::tls_handshake(TlsWs& w, const WsUrl& url, Clock::time_point deadline) {
    auto& tls_stream = w.next_layer().next_layer();
    if (!is_ip_address(url.host)) SSL_set_tlsext_host_name(tls_stream.native_handle(), url.host.c_str());
    tls_stream.set_verify_mode(ssl::verify_peer);
    tls_stream.set_verify_callback(
        [check = ssl::host_name_verification(url.host)](bool preverified, ssl::verify_context& ctx) mutable {
            bool ok = check(preverified, ctx);
            // So the verify result names the reason a wrong name fails.
            if (!ok && preverified) X509_STORE_CTX_set_error(ctx.native_handle(), X509_V_ERR_HOSTNAME_MISMATCH);
            return ok;
        });
    auto shaken = run_step([&](auto done) { tls_stream.async_handshake(ssl::stream_base::client, done); }, deadline);
    if (!shaken) return timed_out("TLS handshake");
    if (!*shaken) return std::nullopt;
    std::string why = "TLS error: " + shaken->message();
    long verified = SSL_get_verify_result(tls_stream.native_handle());
    if (verified != X509_V_OK) why += ": " + std::string(X509_verify_cert_error_string(verified));
    return Attempt{AttemptKind::Failed, std::move(why)};
}

template <class Ws>
Attempt StreamSocket::Impl::upgrade(Ws& w, const WsUrl& url, bool same_host, const StreamOpenRequest& rq,
                                    Clock::time_point deadline) {
    std::string host_header = rq.host_header.empty() ? url.host : rq.host_header;
    auto extra = rq.extra_headers;
    if (!same_host) {
        // Another server: it is named as itself and gets none of the session's cookies.
        bool default_port = url.port == (url.tls ? "443" : "80");
        host_header = (url.host.find(':') != url.host.npos ? "[" + url.host + "]" : url.host) +
                      (default_port ? "" : ":" + url.port);
        std::erase_if(extra, [](const auto& h) { return beast::iequals(h.first, "Cookie"); });
    }
    w.set_option(websocket::stream_base::decorator([host_header, extra](websocket::request_type& req) {
        // Rebuilt in full so the fields go out in exactly this order.
        std::string key(req[http::field::sec_websocket_key]);
        req.clear();
        req.insert(http::field::host, host_header);
        req.insert(http::field::connection, "Upgrade");
        req.insert(http::field::upgrade, "websocket");
        req.insert(http::field::sec_websocket_version, "13");
        req.insert(http::field::sec_websocket_key, key);
        for (const auto& [name, value] : extra) req.insert(name, value);
    }));
    w.read_message_max(64 * 1024 * 1024);
    w.auto_fragment(false);

    auto upgraded = run_step([&](auto done) { w.async_handshake(host_header, url.target, done); }, deadline);
    if (!upgraded) return timed_out("WebSocket handshake");
    if (!*upgraded) {
        // Pings, pongs and closes from the server are met inside a read.
        w.control_callback([this](websocket::frame_type, beast::string_view) { hear(); });
        hear();
        return {AttemptKind::Open, {}};
    }

    return refused(url, w.next_layer().refusal(), *upgraded);
}

StreamSocket::StreamSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

StreamSocket::~StreamSocket() = default;

Result<std::unique_ptr<StreamSocket>> StreamSocket::open(const StreamOpenRequest& request) {
    auto build_error = [](const std::string& why) { return fail(open_error("Failed to build WS request: " + why)); };
    if (!header_text_ok(request.host_header)) return build_error("invalid header value for Host");
    for (const auto& [name, value] : request.extra_headers) {
        if (!header_text_ok(name) || !header_text_ok(value)) return build_error("invalid header value for " + name);
    }

    auto impl = std::make_unique<Impl>();
    impl->handshake_timeout = request.handshake_timeout;
    impl->close_timeout = request.close_timeout;
    impl->ping_after = request.ping_after;
    impl->lost_after = request.lost_after;
    const auto deadline = Clock::now() + request.handshake_timeout;
    std::string url = request.url;
    std::string first_host;
    bool encrypted = false;
    for (int redirects = 0;; ++redirects) {
        auto parsed = parse_ws_url(url);
        if (!parsed) {
            if (redirects == 0) return build_error(parsed.error());
            return fail(open_error("Bad redirect location: " + parsed.error()));
        }
        if (redirects == 0) first_host = parsed->host;
        // Once encrypted, the stream and its cookies never go in the clear.
        if (encrypted && !parsed->tls)
            return fail(open_error("Stream redirect to ws://" + parsed->host + ":" + parsed->port +
                                   " refused: redirect from wss to ws"));
        encrypted = encrypted || parsed->tls;
        bool same_host = beast::iequals(parsed->host, first_host);
        Attempt outcome;
        try {
            impl->close_tcp();
            if (parsed->tls) {
                if (!impl->tls) {
                    impl->tls = std::make_unique<ssl::context>(ssl::context::tls_client);
                    if (request.ca_file.empty())
                        impl->tls->set_default_verify_paths();
                    else
                        impl->tls->load_verify_file(request.ca_file);
                }
                impl->ws = std::make_unique<TlsWs>(impl->ioc, *impl->tls);
            } else {
                impl->ws = std::make_unique<PlainWs>(impl->ioc);
            }
            impl->ended = false;
            outcome = impl->visit([&](auto& w) { return impl->attempt(w, *parsed, same_host, request, deadline); });
        } catch (const std::exception& e) {
            outcome = {AttemptKind::Failed, e.what()};
        }
        if (outcome.kind == AttemptKind::Open) break;
        if (outcome.kind == AttemptKind::Failed) return fail(open_error(outcome.text));
        if (redirects >= request.max_redirects)
            return fail(
                CoreError::websocket("Too many redirects (more than " + std::to_string(request.max_redirects) + ")"));
        url = outcome.text;
    }
    return std::unique_ptr<StreamSocket>(new StreamSocket(std::move(impl)));
}

void StreamSocket::set_read_timeout(std::chrono::nanoseconds timeout) { impl_->read_timeout = timeout; }

StreamRead StreamSocket::read() {
    Impl& im = *impl_;
    if (im.ended) return {StreamRead::Kind::Failed, {}, "the stream is closed"};
    if (!im.pending_read) {
        auto step = std::make_shared<Step>();
        im.pending_read = step;
        im.visit([&](auto& w) {
            w.async_read(im.buffer, [step](beast::error_code ec, size_t) {
                step->ec = ec;
                step->done = true;
            });
        });
    }
    const auto idle_at = Clock::now() + std::chrono::duration_cast<Clock::duration>(im.read_timeout);
    // Frames (a pong among them) that came while nobody read are heard
    // before the link is judged.
    im.ioc.restart();
    im.ioc.poll();
    while (!im.pending_read->done) {
        const auto now = Clock::now();
        if (im.keep_alive(now)) {
            im.close_tcp();
            return {StreamRead::Kind::Failed,
                    {},
                    "no frame and no pong from the server for " + std::to_string(im.lost_after.count()) + " ms"};
        }
        if (now >= idle_at) return {StreamRead::Kind::Idle, {}, {}};
        im.pump(*im.pending_read, std::min(idle_at, im.next_keep_alive(now)));
        if (im.unanswered) im.waited_unanswered += Clock::now() - now;
    }
    im.hear();

    beast::error_code ec = im.pending_read->ec;
    im.pending_read.reset();
    if (ec == websocket::error::closed) {
        im.ended = true;
        return {StreamRead::Kind::Close, {}, {}};
    }
    if (ec) {
        im.ended = true;
        return {StreamRead::Kind::Failed, {}, ec.message()};
    }
    bool text = im.visit([](auto& w) { return w.got_text(); });
    StreamRead out{text ? StreamRead::Kind::Text : StreamRead::Kind::Other, {}, {}};
    if (text) out.text = beast::buffers_to_string(im.buffer.data());
    im.buffer.consume(im.buffer.size());
    return out;
}

Result<void> StreamSocket::write_text(std::string_view text) {
    Impl& im = *impl_;
    if (im.ended) return fail(CoreError::websocket("Trying to work with closed connection"));
    // One write at a time: a keep-alive ping still going out goes first.
    if (im.ping_in_flight()) im.pump(*im.ping_write, Clock::now() + im.handshake_timeout);
    auto step = std::make_shared<Step>();
    auto payload = std::make_shared<std::string>(text);
    im.visit([&](auto& w) {
        w.text(true);
        w.async_write(net::buffer(*payload), [step, payload](beast::error_code ec, size_t) {
            step->ec = ec;
            step->done = true;
        });
    });
    if (!im.pump(*step, Clock::now() + im.handshake_timeout)) {
        im.close_tcp();
        return fail(CoreError::websocket("Write timed out"));
    }
    if (step->ec) return fail(CoreError::websocket(step->ec.message()));
    return {};
}

void StreamSocket::close() {
    Impl& im = *impl_;
    if (!im.ended) {
        // A close may not overlap a ping: let one going out finish first.
        if (im.ping_in_flight()) im.pump(*im.ping_write, Clock::now() + im.close_timeout);
        auto step = std::make_shared<Step>();
        try {
            im.visit([&](auto& w) {
                w.async_close(websocket::close_reason{}, [step](beast::error_code ec) {
                    step->ec = ec;
                    step->done = true;
                });
            });
            im.pump(*step, Clock::now() + im.close_timeout);
        } catch (const std::exception&) {
            // Closing is best effort; the TCP close below always happens.
        }
    }
    im.close_tcp();
}

}  // namespace qmx
