// A listening socket on 127.0.0.1 for the targets that play a server to the
// real client, and the few socket steps they share.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_checks.hpp"

namespace qmx::fuzz {

struct Loopback {
    int listener = -1;
    uint16_t port = 0;

    Loopback() {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = address(0);
        socklen_t len = sizeof a;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listener, 8) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            violated("cannot listen on 127.0.0.1");
        }
        port = ntohs(a.sin_port);
    }

    // Connects and hangs up at once: wakes a server blocked in accept.
    void knock() const {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = address(port);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::close(fd);
    }

    static sockaddr_in address(uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        return a;
    }
};

inline bool readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
}

// Writes all of bytes, or as much as the peer takes.
inline void send_all(int fd, const char* bytes, size_t size) {
    size_t sent = 0;
    while (sent < size) {
        ssize_t n = ::send(fd, bytes + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

// Reads one request (its headers, then as many body bytes as it declares);
// false when the client went away first.
inline bool read_request(int fd) {
    std::string got;
    char buf[4096];
    size_t head_end;
    while ((head_end = got.find("\r\n\r\n")) == std::string::npos) {
        if (!readable(fd, 5000)) return false;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        got.append(buf, static_cast<size_t>(n));
    }
    size_t body = 0;
    std::string head = got.substr(0, head_end);
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (size_t at = head.find("\r\ncontent-length:"); at != std::string::npos) {
        body = std::strtoul(head.c_str() + at + 17, nullptr, 10);
    }
    while (got.size() < head_end + 4 + body) {
        if (!readable(fd, 5000)) return false;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        got.append(buf, static_cast<size_t>(n));
    }
    return true;
}

}  // namespace qmx::fuzz
