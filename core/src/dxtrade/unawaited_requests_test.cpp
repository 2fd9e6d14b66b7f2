#include "dxtrade/unawaited_requests.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace qmx {
namespace {

using namespace std::chrono_literals;

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

// The sender returns only once its whole request is on the wire, so an order
// written right after it can never reach the server first, even while the
// request's own connection is still opening.
TEST(UnawaitedRequests, ASenderReturnsOnceItsRequestIsWholeOnTheWire) {
    // A listener whose accept queue is full: the request's first SYN is
    // dropped, and its connection opens on the resend, after room was made.
    Fd listener{socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener.fd, 0), 0);
    socklen_t len = sizeof addr;
    getsockname(listener.fd, reinterpret_cast<sockaddr*>(&addr), &len);
    Fd filler{socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    ASSERT_EQ(connect(filler.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    Fd filler_taken;
    std::jthread make_room([&] {
        std::this_thread::sleep_for(200ms);
        filler_taken.fd = accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    });

    UnawaitedRequests requests(HttpClientSettings{});
    const std::string body = R"({"check":"whole"})";
    HttpRequest request{"POST", "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/api/check", {}, body};
    requests.send(request, {std::nullopt, 20s}, [](HttpOutcome) {});
    make_room.join();

    // Returned: the connection is open and the server can read all of it now.
    Fd served{accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)};
    ASSERT_GE(served.fd, 0) << "returned before the request's connection was made";
    std::string got(4096, '\0');
    ssize_t n = recv(served.fd, got.data(), got.size(), MSG_DONTWAIT);
    ASSERT_GT(n, 0) << "returned before the request was on the wire";
    got.resize(static_cast<size_t>(n));
    EXPECT_TRUE(got.starts_with("POST /api/check HTTP/1.1\r\n")) << got;
    EXPECT_TRUE(got.ends_with("\r\n\r\n" + body)) << got;
}

}  // namespace
}  // namespace qmx
