// A fake TWS / IB Gateway for tests: listens on 127.0.0.1 port 0, performs
// the API handshake, answers each request from data tables, pushes scripted
// order statuses and P&L updates on command, drops connections on command,
// and records every frame it receives. Started and stopped by its test.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/fake_tws/fake_messages.hpp"

namespace qmx::fake_tws {

// Reject: 201 with the order reported Inactive. Error: only the error
// `place_error_code` (201, 103, ...) for the order id, no report at all.
enum class PlaceReaction { Accept, Fill, Reject, Error, Silent };
enum class CancelReaction { Confirm, Refuse, Silent };

struct FakeTwsScript {
    int server_version = 177;
    // Answer the handshake with this version instead (negative: a redirect).
    std::optional<int> answer_version;
    // The version answer's second field: TWS's clock, or a redirect's address.
    std::string connection_time = "20240102 09:30:00 EST";
    std::vector<std::string> accounts = {"DU111", "DU222"};
    int next_valid_id = 1;

    // Fault knobs.
    bool never_answer = false;         // accept, then stay silent
    bool hold_after_version = false;   // answer the version, then nothing
    bool duplicate_client_id = false;  // 326, then close
    bool byte_by_byte = false;         // every frame written one byte at a time
    int close_after_frames = -1;       // close after sending this many frames
    bool stop_reading = false;         // after the handshake, read nothing until this is cleared

    // Answers, as data tables.
    std::vector<FakePosition> positions;
    bool positions_end = true;                  // false: never send positionEnd
    std::optional<FakePosition> late_position;  // sent after positionEnd
    std::vector<FakeSummaryRow> summary;
    bool summary_end = true;
    // The all-open-orders answer: any mix of frames, then openOrderEnd.
    std::vector<Fields> open_orders;
    bool open_orders_end = true;
    PlaceReaction place = PlaceReaction::Accept;
    CancelReaction cancel = CancelReaction::Confirm;
    int place_error_code = 201;
    std::string reject_text = "Order rejected - reason:Insufficient buying power";  // the 201 of a Reject
    int cancel_refusal_code = 161;
    std::optional<std::vector<FakeDescription>> symbols = std::vector<FakeDescription>{};  // none: silence
    std::optional<int> symbols_error;  // answer an error with this code instead
    std::vector<FakeDetails> details;  // empty: error 200
    std::vector<FakePnl> pnl_updates;  // sent at once on reqPnL
    int refuse_pnl = 0;                // answer this many coming reqPnL with an error
};

struct ReceivedFrame {
    int connection = 0;  // 1 for the first accepted connection, and so on
    Fields fields;
    // When the frame's last byte reached this host (the kernel's receive
    // stamp, so a slow fake thread does not bunch frames together).
    std::chrono::system_clock::time_point arrived;
};

class FakeTws {
public:
    explicit FakeTws(FakeTwsScript script = {});
    ~FakeTws();  // stops and joins everything
    FakeTws(const FakeTws&) = delete;
    FakeTws& operator=(const FakeTws&) = delete;

    int port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

    // Changes the script for later requests.
    void update(const std::function<void(FakeTwsScript&)>& change);

    // Every frame received from startApi on, in arrival order.
    std::vector<ReceivedFrame> received() const;
    // Waits (bounded) until a received frame has this message id; its fields.
    std::optional<Fields> wait_for_message(const std::string& id, std::chrono::milliseconds timeout,
                                           size_t nth = 0) const;
    // Protocol violations the fake saw; a test expects none.
    std::vector<std::string> fixture_errors() const;
    int connections_accepted() const;
    // Waits (bounded) until this many connections were accepted and closed.
    bool wait_for_closed(int count, std::chrono::milliseconds timeout) const;

    // Sends frames to every live connection.
    void push(const std::vector<Fields>& frames);
    // A P&L update on every active P&L subscription.
    void push_pnl(const FakePnl& p);
    // Ends every connection, as a TWS restart would.
    void drop_connections();
    // A restart that forgets its orders: every connection ends, and the next
    // ones are told next_valid_id again.
    void restart(int next_valid_id);
    // Ends every connection with a reset (RST) instead of a close.
    void reset_connections();
    // Bytes as they are, to every live connection (a broken frame, say).
    void push_raw(const std::string& bytes);
    // Pushes `p` to every active P&L subscription every `period`, until
    // stop_pnl_stream or the fake's end.
    void stream_pnl(std::chrono::milliseconds period, const FakePnl& p);
    void stop_pnl_stream();
    // Active P&L subscriptions, account summaries and positions reads.
    int active_pnl() const;
    // Waits up to `timeout` until `count` P&L subscriptions are active. A request is recorded
    // before it is handled, so a test that pushes P&L waits for this, not for the message.
    bool wait_for_pnl_subscriptions(int count, std::chrono::milliseconds timeout) const;
    int active_summaries() const;

private:
    struct Connection;
    void accept_loop();
    void serve(std::shared_ptr<Connection> c);
    bool handshake(Connection& c);
    void handle(Connection& c, const Fields& f);
    void send(Connection& c, const std::vector<Fields>& frames);
    void fixture_error(std::string text);

    void pnl_stream_loop(std::chrono::milliseconds period, FakePnl p);

    int listen_fd_ = -1;
    int wake_pipe_[2] = {-1, -1};
    int port_ = 0;
    std::thread acceptor_;

    mutable std::mutex mutex_;  // guards everything below; never held while writing to a socket
    mutable std::condition_variable changed_;
    FakeTwsScript script_;
    std::vector<ReceivedFrame> received_;
    std::vector<std::string> errors_;
    std::vector<std::shared_ptr<Connection>> connections_;
    std::vector<std::thread> workers_;
    int accepted_ = 0;
    int closed_ = 0;
    int next_order_id_ = 0;
    bool stopping_ = false;
    bool pnl_streaming_ = false;
    std::thread pnl_streamer_;  // started and joined by the test's thread
};

}  // namespace qmx::fake_tws
