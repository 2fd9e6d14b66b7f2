// Every fixed pause and time-out of a DXtrade session, in one record, so tests
// can run the same code with short waits.
#pragma once

#include <chrono>

namespace qmx {

struct DxTradeTimings {
    using ms = std::chrono::milliseconds;

    ms http_connect_timeout{30'000};
    // The requests of the session opening (login page, login, account switch,
    // settings write) give up when the server sends nothing for this long,
    // so a silent server cannot hold the connect forever.
    ms http_stall_timeout{30'000};
    // The login page and the login request each fail after this long in all:
    // a server that drips its answer keeps the stall limit from ever firing.
    ms login_answer_timeout{20'000};
    // The order pre-check only logs and the order does not wait for its
    // answer; it is given up after this long.
    ms pre_check_timeout{3'000};
    // An order, cancel, close, account switch or short locate request with no
    // answer after this long answers that its outcome is unknown.
    ms broker_answer_timeout{15'000};
    // A search, instrument lookup, quote subscription or order history request
    // fails after this long in all, or once the server has sent (almost)
    // nothing for the stall limit: a server that sits on a read must not hold
    // a connect, a refresh or a command for ever.
    ms read_answer_timeout{20'000};
    ms read_stall_timeout{10'000};
    // Bounds the stream's name resolution, TCP connect, TLS and upgrade, which
    // have no other limit.
    ms ws_handshake_timeout{30'000};
    // Initial synchronisation: the read time-out, the window before the first
    // ACCOUNTS message and the window after it.
    ms sync_read_timeout{15'000};
    ms sync_first_window{12'000};
    ms sync_second_window{3'000};
    // After the account switch: the pause, the drain window and its reads.
    ms switch_pause{2'000};
    ms drain_window{2'000};
    ms drain_read_timeout{500};
    // After the default route went out over the stream.
    ms settings_write_pause{500};
    // The reader thread: a heartbeat on every read that waits this long.
    ms reader_read_timeout{5'000};
    // A stream that has sent nothing for this long gets a WebSocket ping,
    // and another each time this long passes without an answer.
    ms stream_ping_after{5'000};
    // No frame and no pong for this long: the link is taken for dead (a NAT
    // time-out or a dropped Wi-Fi leaves no other trace) and the stream ends.
    ms stream_lost_after{15'000};
    // How long a close waits for the server's answering close frame.
    ms close_timeout{1'000};

    static DxTradeTimings product() { return {}; }
};

}  // namespace qmx
