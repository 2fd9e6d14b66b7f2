/*
 * Opens TCP connections from an address text and does the blocking writes and timed waits on the
 * descriptors. connect_tcp has split_address take the text apart, resolves the host, then hands
 * each result to connect_one until one connects or the shared deadline passes. On success the
 * caller owns the descriptor and must close it; failed attempts close their own.
 */
#include "ibkr/tws/socket.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/try_assign.hpp"

namespace qmx::tws {

std::string system_error_text(int err) {
    char buf[256];
    // GNU strerror_r answers a pointer that may or may not be buf.
    const char* s = strerror_r(err, buf, sizeof buf);
    return s ? std::string(s) : std::string("error ") + std::to_string(err);
}

// "[::1]:7497" gives "::1" and "7497": the brackets keep the colons of the host apart from the one
// before the port. Without brackets the last colon splits. The port is only checked for being
// non-empty; getaddrinfo judges the rest.
Result<std::pair<std::string, std::string>> split_address(std::string_view address) {
    std::string_view host, port;
    if (!address.empty() && address.front() == '[') {
        size_t close = address.find(']');
        if (close == std::string_view::npos || close + 1 >= address.size() || address[close + 1] != ':') {
            return fail(CoreError::config("invalid TWS address " + std::string(address)));
        }
        host = address.substr(1, close - 1);
        port = address.substr(close + 2);
    } else {
        size_t colon = address.rfind(':');
        if (colon == std::string_view::npos) {
            return fail(CoreError::config("TWS address has no port: " + std::string(address)));
        }
        host = address.substr(0, colon);
        port = address.substr(colon + 1);
    }
    if (host.empty() || port.empty()) {
        return fail(CoreError::config("invalid TWS address " + std::string(address)));
    }
    return std::pair{std::string(host), std::string(port)};
}

namespace {

// -1 with errno set, or the connected socket.
int connect_one(const addrinfo* ai, int timeout_ms, int& err) {
    // Non-blocking during the connect, so that connect returns at once with EINPROGRESS and poll
    // can bound the wait.
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) {
        err = errno;
        return -1;
    }
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            // Copied before close, which may change errno.
            err = errno;
            ::close(fd);
            return -1;
        }
        pollfd p{fd, POLLOUT, 0};
        int r;
        do {
            r = ::poll(&p, 1, timeout_ms);
        } while (r < 0 && errno == EINTR);
        if (r <= 0) {
            err = r == 0 ? ETIMEDOUT : errno;
            ::close(fd);
            return -1;
        }
        // poll reports a failed connect as writable too; only SO_ERROR tells success from failure.
        int so_error = 0;
        socklen_t len = sizeof so_error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len);
        if (so_error != 0) {
            err = so_error;
            ::close(fd);
            return -1;
        }
    }
    // Back to blocking: send_all would take EAGAIN from a full send buffer as a failure.
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

}  // namespace

Result<int> connect_tcp(std::string_view address, std::chrono::milliseconds timeout) {
    std::pair<std::string, std::string> parts;
    QMX_TRY_ASSIGN(parts, split_address(address));
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int rc = ::getaddrinfo(parts.first.c_str(), parts.second.c_str(), &hints, &list);
    if (rc != 0) {
        return fail(CoreError::config("cannot resolve " + std::string(address) + ": " + ::gai_strerror(rc)));
    }
    // The clock starts after name resolution and all results share it: of 5000 ms, a first try
    // that takes 3000 leaves 2000 for the next.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    int err = ECONNREFUSED;
    int fd = -1;
    for (addrinfo* ai = list; ai != nullptr && fd < 0; ai = ai->ai_next) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A negative time-out would make poll wait without end, so a spent deadline stops the loop
        // here.
        if (left.count() <= 0) {
            err = ETIMEDOUT;
            break;
        }
        fd = connect_one(ai, static_cast<int>(left.count()), err);
    }
    ::freeaddrinfo(list);
    if (fd < 0) return fail(CoreError::io(system_error_text(err)));
    return fd;
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a SIGPIPE that
        // ends the process. send may take only part of the bytes; the loop sends the rest.
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

int wait_readable(int fd, std::chrono::milliseconds timeout) {
    pollfd p{fd, POLLIN, 0};
    // poll takes a negative time-out as "wait forever"; here it means "just look".
    int ms = timeout.count() < 0 ? 0 : static_cast<int>(timeout.count());
    int r;
    do {
        r = ::poll(&p, 1, ms);
    } while (r < 0 && errno == EINTR);
    return r < 0 ? -1 : (r == 0 ? 0 : 1);
}

}  // namespace qmx::tws
