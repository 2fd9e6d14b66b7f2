// The answers of one TWS request, read item by item by the caller while the
// client's reader thread delivers them. A stream ends with TWS's end marker
// (completed), or early: an error for the request, the connection gone, or
// its deadline passed (failed, with the reason). Releasing a stream tells
// the client to stop routing to it and, where TWS needs one, sends the cancel.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/channel.hpp"
#include "ibkr/tws/records.hpp"

namespace qmx::tws {

struct StreamDone {};
struct StreamFailure {
    std::string text;
    std::optional<Notice> notice;  // when TWS itself refused the request
};

template <class T>
using StreamItem = std::variant<T, StreamDone, StreamFailure>;

enum class WaitResult { Item, Idle, Over };

template <class T>
class AnswerStream {
public:
    using Clock = std::chrono::steady_clock;

    AnswerStream() = default;
    AnswerStream(Receiver<StreamItem<T>> rx, std::optional<Clock::time_point> deadline,
                 std::move_only_function<void()> on_release)
        : rx_(std::move(rx)), deadline_(deadline), on_release_(std::move(on_release)) {}
    AnswerStream(AnswerStream&&) noexcept = default;
    AnswerStream& operator=(AnswerStream&& o) noexcept {
        if (this != &o) {
            release();
            rx_ = std::move(o.rx_);
            deadline_ = o.deadline_;
            on_release_ = std::move(o.on_release_);
            state_ = o.state_;
            failure_ = std::move(o.failure_);
        }
        return *this;
    }
    ~AnswerStream() { release(); }

    // Blocks for the next item up to the stream's deadline; none once over.
    std::optional<T> next() {
        if (state_ != State::Open) return std::nullopt;
        std::optional<StreamItem<T>> item;
        if (deadline_) {
            auto left = *deadline_ - Clock::now();
            if (left < Clock::duration::zero()) left = Clock::duration::zero();
            if (rx_.recv_for(left, item) == RecvStatus::Timeout) {
                end(State::Failed, StreamFailure{"no answer from TWS in time", std::nullopt});
                return std::nullopt;
            }
        } else {
            item = rx_.recv();
        }
        return take(std::move(item));
    }

    // The next item if one is waiting, without blocking.
    std::optional<T> try_next() {
        if (state_ != State::Open) return std::nullopt;
        auto item = rx_.try_recv();
        if (!item) return std::nullopt;
        return take(std::move(item));
    }

    // Waits at most `wait` (and never past the deadline).
    WaitResult wait_next(std::chrono::milliseconds wait, std::optional<T>& out) {
        if (state_ != State::Open) return WaitResult::Over;
        auto until = Clock::now() + wait;
        if (deadline_ && *deadline_ < until) until = *deadline_;
        std::optional<StreamItem<T>> item;
        auto left = until - Clock::now();
        if (left < Clock::duration::zero()) left = Clock::duration::zero();
        if (rx_.recv_for(left, item) == RecvStatus::Timeout) {
            if (deadline_ && Clock::now() >= *deadline_) {
                end(State::Failed, StreamFailure{"no answer from TWS in time", std::nullopt});
                return WaitResult::Over;
            }
            return WaitResult::Idle;
        }
        out = take(std::move(item));
        return out ? WaitResult::Item : WaitResult::Over;
    }

    bool open() const { return state_ == State::Open; }
    // Ended with TWS's end marker.
    bool completed() const { return state_ == State::Completed; }
    // Why it ended early; none while open or when completed.
    const std::optional<StreamFailure>& failure() const { return failure_; }
    // The failure's text, or "" when there is none.
    std::string failure_text() const { return failure_ ? failure_->text : std::string(); }

private:
    enum class State { Open, Completed, Failed };

    std::optional<T> take(std::optional<StreamItem<T>> item) {
        if (!item) {
            end(State::Failed, StreamFailure{"connection to TWS closed", std::nullopt});
            return std::nullopt;
        }
        if (auto* v = std::get_if<T>(&*item)) return std::move(*v);
        if (std::holds_alternative<StreamDone>(*item)) {
            end(State::Completed, std::nullopt);
        } else {
            end(State::Failed, std::get<StreamFailure>(std::move(*item)));
        }
        return std::nullopt;
    }

    void end(State s, std::optional<StreamFailure> f) {
        state_ = s;
        failure_ = std::move(f);
        release();
    }

    void release() {
        if (on_release_) {
            auto f = std::move(on_release_);
            on_release_ = nullptr;
            f();
        }
        rx_.reset();
    }

    Receiver<StreamItem<T>> rx_;
    std::optional<Clock::time_point> deadline_;
    std::move_only_function<void()> on_release_;
    State state_ = State::Open;
    std::optional<StreamFailure> failure_;
};

}  // namespace qmx::tws
