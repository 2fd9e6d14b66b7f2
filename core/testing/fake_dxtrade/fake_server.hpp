// An in-process DXtrade server for tests: REST and the Atmosphere stream on one
// port of 127.0.0.1, scripted per route and per stream, recording everything.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qmx::fake {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
    int connection = 0;  // numbered in order of acceptance, from 1
    std::string method;
    std::string target;  // raw request target, path and query as sent
    std::string path;
    std::string query;   // raw text after "?", empty when none
    HeaderList headers;  // as received: order and case kept
    std::string body;
    bool websocket_upgrade = false;
    // When the server had read the whole request (benchmarks time against it).
    std::chrono::steady_clock::time_point arrived;

    // First value of a header, case-insensitive.
    std::optional<std::string> header(std::string_view name) const;
    // Header names in the order they arrived.
    std::vector<std::string> header_names() const;
};

// What one route answers. A reply is served once when queued, forever when set.
struct Reply {
    unsigned status = 200;
    std::string body;
    HeaderList headers;
    std::chrono::milliseconds delay{0};
    bool hold = false;  // no answer until release_held() (or the server stops)
    bool gzip = false;  // body sent gzip-compressed with Content-Encoding: gzip
    bool drop = false;  // the connection is closed without an answer (after `delay`)
    // The status line and headers go out, the body then one byte per
    // `drip_every`; or, with `hold_body`, never (until the server stops).
    std::chrono::milliseconds drip_every{0};
    bool hold_body = false;
    // A body without end: blanks, in chunks or under a Content-Length of
    // `declared_length` that is never reached, until `flood_bytes` went out
    // (then the connection closes) or the client left.
    enum class Flood { None, Chunked, Declared };
    Flood flood = Flood::None;
    std::uint64_t flood_bytes = 0;
    std::uint64_t declared_length = 0;
    std::string reason{};  // in place of the status's usual reason phrase when set

    static Reply json(std::string body, unsigned status = 200);
    static Reply text(std::string body, unsigned status = 200);
    static Reply redirect(unsigned status, std::string location);
    static Reply chunked_flood(std::uint64_t bytes);
    static Reply declared_flood(std::uint64_t declared_length, std::uint64_t bytes);
    Reply& with_header(std::string name, std::string value);
    Reply& with_cookie(std::string set_cookie_value);
};

// One step a stream takes by itself once it has been opened.
struct StreamAction {
    enum class Kind { Send, Pause, Close, Drop };
    Kind kind = Kind::Send;
    std::string text;
    std::chrono::milliseconds pause{0};

    static StreamAction send(std::string text) { return {Kind::Send, std::move(text), {}}; }
    static StreamAction wait(std::chrono::milliseconds d) { return {Kind::Pause, {}, d}; }
    static StreamAction close() { return {Kind::Close, {}, {}}; }
    static StreamAction drop() { return {Kind::Drop, {}, {}}; }
};
using StreamScript = std::vector<StreamAction>;

enum class StreamEnd {
    Open,
    ClientClosed,   // the client sent a close frame
    ClientDropped,  // the TCP connection ended without a close frame
    ServerClosed,   // close_stream or a scripted close
    ServerDropped,  // drop_stream or a scripted drop
};

// How a stream treats what the client sends.
enum class ClientFrames {
    Read,     // read and recorded; pings are answered
    Ignored,  // never read, so pings go unanswered, as on a half-open link
};

struct StreamRecord {
    RecordedRequest handshake;
    std::vector<std::string> client_texts;  // text frames the client wrote
    size_t client_binary_frames = 0;
    size_t client_pings = 0;
    StreamEnd end = StreamEnd::Open;
};

struct FakeServerOptions {
    bool tls = false;  // serve https/wss with a certificate made for this server
    // Threads serving the connections. Each connection is served in order on
    // its own; with more than one thread, requests that arrive together on
    // different connections are read at once, as a real server reads them,
    // and each is stamped when it arrived rather than when a busy thread got
    // to it.
    int threads = 1;
};

class FakeDxTrade {
public:
    explicit FakeDxTrade(FakeServerOptions options = {});
    ~FakeDxTrade();
    FakeDxTrade(const FakeDxTrade&) = delete;
    FakeDxTrade& operator=(const FakeDxTrade&) = delete;

    uint16_t port() const;
    // "http://127.0.0.1:<port>" (https with tls).
    std::string base_url() const;
    // PEM file of the server's self-signed certificate (tls only), for the client to trust.
    std::string certificate_file() const;

    // Routes by method and path (query ignored). Queued replies go first, in order;
    // then the set one; without either the answer is 404 with an empty body.
    void set_route(std::string method, std::string path, Reply reply);
    void queue_route(std::string method, std::string path, Reply reply);
    void release_held();

    // Paths where a WebSocket upgrade without a route is accepted ("/client/connector").
    void add_stream_path(std::string path);
    // The script the next opened stream runs (first queued to first opened).
    void queue_stream_script(StreamScript script, ClientFrames client_frames = ClientFrames::Read);

    size_t stream_count() const;
    StreamRecord stream(size_t index) const;
    void push(size_t stream_index, std::string text);
    void close_stream(size_t stream_index);
    void drop_stream(size_t stream_index);

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests_to(std::string_view method, std::string_view path) const;
    size_t connections_accepted() const;
    // Body bytes of floods written so far, over all connections.
    std::uint64_t flood_bytes_sent() const;

    // Bounded waits on the server's record; true when the condition came true.
    bool wait_requests(std::string_view method, std::string_view path, size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    bool wait_streams(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // A request is recorded before its answer is held: wait for the answer.
    bool wait_held(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    bool wait_client_texts(size_t stream_index, size_t count,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    bool wait_client_pings(size_t stream_index, size_t count,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    bool wait_stream_end(size_t stream_index, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace qmx::fake
