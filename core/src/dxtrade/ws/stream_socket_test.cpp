// What a refused or redirected stream upgrade says, against the fake server.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "dxtrade/answer_limits.hpp"
#include "dxtrade/dxtrade_test_support.hpp"
#include "dxtrade/ws/connection.hpp"
#include "dxtrade/ws/stream_socket.hpp"
#include "testing/fake_dxtrade/fake_server.hpp"

namespace qmx {
namespace {

using namespace qmx::fake;

// The server's reason phrase and Location reach the connect error as text
// the page can show: a byte that is not UTF-8 (Latin-1 here) is U+FFFD.
TEST(StreamUpgrade, WhatTheServerSaidIsUtf8InTheError) {
    Reply refused = Reply::text("", 403);
    refused.reason = "Verboten f\xFCr Sie";
    struct Case {
        FakeServerOptions options;
        Reply reply;
        std::string text;
    };
    for (const Case& c : {
             Case{{}, refused, "HTTP error: 403 Verboten f\uFFFDr Sie"},
             Case{{},
                  Reply::redirect(302, "f\xFCp://elsewhere/"),
                  "Bad redirect location: URL scheme not supported: f\uFFFDp"},
             Case{{.tls = true},
                  Reply::redirect(302, "ws://h\xF6st:81/"),
                  "Stream redirect to ws://h\uFFFDst:81 refused: redirect from wss to ws"},
         }) {
        SCOPED_TRACE(c.text);
        FakeDxTrade server(c.options);
        server.queue_route("GET", "/client/connector", c.reply);
        auto opened = ws_connect(server.base_url(), "",
                                 StreamSettings{test::fast_timings(), server.certificate_file()});
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error(), CoreError::websocket(c.text));
    }
}

// Answers one upgrade request on 127.0.0.1 with a head and, in the same
// write, the start of a body of blanks, then more of it until `body` bytes
// went out or the client left; counts the body bytes that went out.
class RawAnswer {
public:
    RawAnswer(std::string head, std::uint64_t body) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), len) == 0 && ::listen(listener_, 1) == 0 &&
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
        thread_ = std::thread([this, head = std::move(head), body] { serve(head, body); });
    }
    ~RawAnswer() {
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }

    int port() const { return port_; }
    // Once the answer has ended: the client left or took it all.
    std::uint64_t body_sent() {
        if (thread_.joinable()) thread_.join();
        return body_sent_;
    }

private:
    void serve(const std::string& head, std::uint64_t body) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 10'000) != 1) return;
        int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        std::string request;
        char buf[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            request.append(buf, static_cast<size_t>(n));
        }
        const std::string blanks(64 * 1024, ' ');
        std::string out = head + blanks.substr(0, std::min<std::uint64_t>(body, blanks.size()));
        std::uint64_t first = out.size() - head.size();
        if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(out.size())) {
            body_sent_ = first;
            while (body_sent_ < body) {
                ssize_t n = ::send(fd, blanks.data(), std::min<std::uint64_t>(body - body_sent_, blanks.size()),
                                   MSG_NOSIGNAL);
                if (n <= 0) break;
                body_sent_ += static_cast<std::uint64_t>(n);
            }
        }
        ::close(fd);
    }

    int listener_ = -1;
    int port_ = 0;
    std::uint64_t body_sent_ = 0;
    std::thread thread_;
};

// A refused upgrade is told by its head: its body, whatever length it
// declares, is neither made room for nor read, and the error names the
// server's own status, whether the body comes with the head or not at all.
TEST(StreamUpgrade, RefusalWithHugeBodyEndsAtItsHead) {
    const std::uint64_t flood = 64 * MIB;
    for (std::uint64_t body : {std::uint64_t{0}, flood}) {
        SCOPED_TRACE(body);
        RawAnswer server("HTTP/1.1 403 Forbidden\r\nContent-Length: 1000000000\r\n\r\n", body);
        StreamOpenRequest request;
        request.url = "ws://127.0.0.1:" + std::to_string(server.port()) + "/client/connector";
        request.handshake_timeout = std::chrono::seconds(10);
        auto opened = StreamSocket::open(request);
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error().display(), CoreError::websocket("HTTP error: 403 Forbidden").display());
        if (body > 0) {
            // What the sockets hold, never the whole body.
            EXPECT_LT(server.body_sent(), flood);
        }
    }
}

}  // namespace
}  // namespace qmx
