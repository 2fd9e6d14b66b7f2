// The fake server's own scripting, checked with a plain Beast client so the
// client under test is not what vouches for it.
#include <cstdlib>
#include <future>

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "testing/fake_dxtrade/atmosphere_frames.hpp"
#include "testing/fake_dxtrade/fake_server.hpp"
#include "testing/fake_dxtrade/gzip.hpp"

namespace qmx::fake {
namespace {

namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using namespace std::chrono_literals;

// When dropped is true the read failed, and status stays 0 with both strings empty.
struct Answer {
    unsigned status = 0;
    std::string body;
    std::string encoding;
    bool dropped = false;
};

// Opens a new connection for each call and blocks until the reply is complete. Connect and write
// errors throw; a read error alone becomes a dropped answer, so a test can tell a closed
// connection from an HTTP status.
Answer get(uint16_t port, const std::string& target) {
    boost::asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    http::request<http::string_body> req{http::verb::get, target, 11};
    req.set(http::field::host, "127.0.0.1");
    // The two extra headers differ in case and are out of alphabetical order, so a recorder that
    // sorted or normalised names would fail the header_names() check.
    req.set("X-Second", "2");
    req.set("x-first", "1");
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    beast::error_code ec;
    http::read(stream, buffer, res, ec);
    if (ec) return {0, {}, {}, true};
    return {res.result_int(), res.body(), std::string(res[http::field::content_encoding]), false};
}

TEST(FakeServer, ServesQueuedThenStandingRepliesAndRecordsHeaders) {
    FakeDxTrade server;
    // The standing reply is set before the other is queued, yet the 201 must come first: the order
    // of these two calls does not decide which is served.
    server.set_route("GET", "/a", Reply::json("standing"));
    server.queue_route("GET", "/a", Reply::json("first", 201));
    EXPECT_EQ(get(server.port(), "/a?x=1%202").status, 201u);
    EXPECT_EQ(get(server.port(), "/a").body, "standing");
    EXPECT_EQ(get(server.port(), "/a").body, "standing");
    EXPECT_EQ(get(server.port(), "/none").status, 404u);

    auto r = server.requests_to("GET", "/a");
    ASSERT_EQ(r.size(), 3u);
    // The query stays undecoded: "%20" is still there, and the "?" is not part of it. It also does
    // not stop the request from matching the route "/a".
    EXPECT_EQ(r[0].query, "x=1%202");
    EXPECT_EQ(r[0].header_names(), (std::vector<std::string>{"Host", "X-Second", "x-first"}));
    EXPECT_EQ(r[0].header("X-FIRST"), "1");
}

TEST(FakeServer, HoldDelayDropAndGzip) {
    FakeDxTrade server;
    Reply held = Reply::json("late");
    held.hold = true;
    server.set_route("GET", "/held", held);
    Reply zipped = Reply::json("packed body");
    zipped.gzip = true;
    server.set_route("GET", "/zip", zipped);
    Reply dropped;
    dropped.drop = true;
    server.set_route("GET", "/drop", dropped);

    auto pending = std::async(std::launch::async, [&] { return get(server.port(), "/held"); });
    // Waiting until the request is recorded makes the 100 ms below measure the hold and not the
    // time the other thread takes to connect.
    ASSERT_TRUE(server.wait_requests("GET", "/held", 1));
    EXPECT_EQ(pending.wait_for(100ms), std::future_status::timeout);
    server.release_held();
    EXPECT_EQ(pending.get().body, "late");

    Answer z = get(server.port(), "/zip");
    EXPECT_EQ(z.encoding, "gzip");
    EXPECT_TRUE(z.body.starts_with("\x1f\x8b"));  // decoding is checked by the client tests
    EXPECT_TRUE(get(server.port(), "/drop").dropped);
}

// With several threads each connection is still served in order: what the
// test pushes right after the stream was counted arrives, in the order pushed,
// and a held answer is still released to its own connection.
TEST(FakeServer, SeveralThreadsKeepEachConnectionInOrder) {
    // With one thread, the stream has to be served while the held answer is outstanding, so a hold
    // that blocked its thread would stall this test. With four, frames of one stream could
    // overtake each other if its order were not kept.
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        FakeDxTrade server(FakeServerOptions{.threads = threads});
        Reply held = Reply::json("late");
        held.hold = true;
        server.set_route("GET", "/held", held);
        auto pending = std::async(std::launch::async, [&] { return get(server.port(), "/held"); });
        ASSERT_TRUE(server.wait_held(1));

        boost::asio::io_context ioc;
        beast::websocket::stream<beast::tcp_stream> ws(ioc);
        beast::get_lowest_layer(ws).connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), server.port()));
        ws.handshake("127.0.0.1", "/client/connector");
        // The client's handshake can return before the server has counted the stream, and push(0,
        // ...) needs that index to exist.
        ASSERT_TRUE(server.wait_streams(1));
        std::vector<std::string> pushed;
        for (int i = 0; i < 200; ++i) {
            pushed.push_back(std::to_string(i));
            server.push(0, pushed.back());
        }
        // The client has read nothing yet, so the close is requested behind up to 200 frames still
        // on their way. It must not cut them off.
        server.close_stream(0);
        server.release_held();

        std::vector<std::string> read;
        beast::flat_buffer buffer;
        beast::error_code ec;
        // The read comes first and its error ends the loop, so a failed read adds nothing to the
        // list. Each read appends to the buffer, which is why it is emptied after every message.
        for (ws.read(buffer, ec); !ec; ws.read(buffer, ec)) {
            read.push_back(beast::buffers_to_string(buffer.data()));
            buffer.consume(buffer.size());
        }
        // This error means a close frame arrived; a connection that merely ended would give a
        // different one.
        EXPECT_EQ(ec, beast::websocket::error::closed);
        EXPECT_EQ(read, pushed);
        EXPECT_EQ(pending.get().body, "late");
    }
}

// Atmosphere's lengths are JavaScript string lengths: UTF-16 code units.
TEST(AtmosphereFrames, LengthsCountUtf16Units) {
    // The last case adds up as a (1), emoji (2), b (1), é (1), which makes 5. Its literals are
    // split before "b" because b is a hex digit and would otherwise be taken into the \x80 escape.
    struct Case {
        std::string message;
        std::string frame;
    } cases[] = {
        {"{}", "2|{}"},
        {"\xC3\xA9", "1|\xC3\xA9"},                  // é: two bytes, one unit
        {"\xE2\x82\xAC", "1|\xE2\x82\xAC"},          // €: three bytes, one unit
        {"\xF0\x9F\x98\x80", "2|\xF0\x9F\x98\x80"},  // an emoji: a surrogate pair
        {"a\xF0\x9F\x98\x80"
         "b\xC3\xA9",
         "5|a\xF0\x9F\x98\x80"
         "b\xC3\xA9"},
    };
    for (const auto& c : cases) EXPECT_EQ(message_frame(c.message), c.frame);
}

// TCP_NODELAY of the server's end of the connection whose client end is `client`.
std::optional<bool> server_no_delay(const tcp::endpoint& client) {
    // Client and server share this process, so both ends of the connection are among its open
    // descriptors. The server's end is the one whose peer port is the client's local port; the
    // client's own socket has the server's port as its peer and is passed over. Without a match
    // the result is empty, which also fails a comparison with true.
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return std::nullopt;
    std::optional<bool> found;
    while (dirent* e = readdir(dir)) {
        // The entries "." and ".." turn into 0, which only looks at descriptor 0 again.
        int fd = std::atoi(e->d_name);
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        // Files, pipes and listening sockets have no peer and are skipped here.
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET) continue;
        if (ntohs(peer.sin_port) != client.port()) continue;
        int flag = 0;
        socklen_t flag_len = sizeof flag;
        if (getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &flag, &flag_len) == 0) found = flag != 0;
    }
    closedir(dir);
    return found;
}

// Small answers and frames go out at once: the server's sockets do not wait
// on Nagle's algorithm, for REST and for the stream alike.
TEST(FakeServer, SetsNoDelayOnItsSockets) {
    FakeDxTrade server;
    server.set_route("GET", "/a", Reply::json("{}"));
    boost::asio::io_context ioc;
    const tcp::endpoint at(boost::asio::ip::make_address("127.0.0.1"), server.port());

    beast::tcp_stream rest(ioc);
    rest.connect(at);
    http::request<http::string_body> req{http::verb::get, "/a", 11};
    req.set(http::field::host, "127.0.0.1");
    http::write(rest, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    // The kernel can complete a connect before the server accepts it. Having the response proves
    // that the server's socket exists and has been set up.
    http::read(rest, buffer, res);
    EXPECT_EQ(server_no_delay(rest.socket().local_endpoint()), true);

    beast::websocket::stream<beast::tcp_stream> ws(ioc);
    beast::get_lowest_layer(ws).connect(at);
    ws.handshake("127.0.0.1", "/client/connector");
    ASSERT_TRUE(server.wait_streams(1));
    EXPECT_EQ(server_no_delay(beast::get_lowest_layer(ws).socket().local_endpoint()), true);
}

}  // namespace
}  // namespace qmx::fake
