// One blocking WebSocket client connection (ws:// or wss://) with a read
// time-out: a read that sees no message in time answers Idle and stays
// pending, so the next read resumes it without losing data. While reading
// it pings a quiet server and gives the stream up when nothing answers.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/core_error.hpp"

namespace qmx {

struct StreamRead {
    enum class Kind { Text, Close, Other, Idle, Failed };
    Kind kind = Kind::Idle;
    std::string text;   // Text: the message
    std::string error;  // Failed: the reason
};

struct StreamOpenRequest {
    std::string url;  // ws:// or wss://
    // Sent after Host, Connection, Upgrade, Sec-WebSocket-Version and -Key, in order.
    std::vector<std::pair<std::string, std::string>> extra_headers;
    // Replaces the Host value made from the URL; kept across redirects.
    std::string host_header;
    int max_redirects = 3;
    std::chrono::milliseconds handshake_timeout{30'000};
    std::chrono::milliseconds close_timeout{1'000};
    // Reads ping a quiet server and fail once it has answered nothing for
    // lost_after; zero turns this off.
    std::chrono::milliseconds ping_after{0};
    std::chrono::milliseconds lost_after{0};
    std::string ca_file;  // PEM trust anchors used instead of the system's (tests)
};

class StreamSocket {
public:
    // Resolves, connects, runs TLS for wss and the upgrade, following redirects.
    static Result<std::unique_ptr<StreamSocket>> open(const StreamOpenRequest& request);

    // Closes the TCP connection without a close message.
    ~StreamSocket();
    StreamSocket(const StreamSocket&) = delete;
    StreamSocket& operator=(const StreamSocket&) = delete;

    void set_read_timeout(std::chrono::nanoseconds timeout);
    // Waits at most the read time-out for the next message. Fails when the
    // server has sent no frame and no pong for the lost_after time, of which
    // the reads themselves waited at least lost_after - ping_after since a
    // ping; what arrived between reads is heard first.
    StreamRead read();
    // One text message; the error is the client's description.
    Result<void> write_text(std::string_view text);
    // A close message without code, a bounded wait for the answer, then the
    // TCP close. Failures are ignored.
    void close();

    struct Impl;

private:
    explicit StreamSocket(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace qmx
