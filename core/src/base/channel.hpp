// An unbounded multi-producer, single-consumer channel: the way threads hand
// work to each other. Sending fails once the receiver is gone; receiving ends
// once every sender is gone and the queue is drained.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace qmx {

namespace channel_detail {

template <class T>
struct Shared {
    std::mutex mutex;
    std::condition_variable ready;
    // guarded by mutex
    std::deque<T> queue;
    size_t senders = 0;
    bool receiver_alive = true;
    bool woken = false;  // a Waker ended the wait; cleared by the receiver
};

}  // namespace channel_detail

enum class RecvStatus { Value, Timeout, Closed };

// Ends the receiver's recv_all_for wait early, as a timeout would, from any
// thread: for news that is not a value, such as a page having taken what
// was sent to it. A wake while nobody waits ends the next wait at once; a
// wake after the receiver is gone does nothing.
template <class T>
class Waker {
public:
    explicit Waker(std::weak_ptr<channel_detail::Shared<T>> s) : shared_(std::move(s)) {}
    void wake() const {
        auto s = shared_.lock();
        if (!s) return;
        {
            std::lock_guard lock(s->mutex);
            s->woken = true;
        }
        s->ready.notify_one();
    }

private:
    std::weak_ptr<channel_detail::Shared<T>> shared_;
};

template <class T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<channel_detail::Shared<T>> s) : shared_(std::move(s)) { attach(); }
    Sender(const Sender& o) : shared_(o.shared_) { attach(); }
    Sender(Sender&& o) noexcept : shared_(std::move(o.shared_)) {}
    Sender& operator=(Sender o) noexcept {
        std::swap(shared_, o.shared_);
        return *this;
    }
    ~Sender() { reset(); }

    // False when the receiver is gone (the value is dropped).
    bool send(T value) const {
        if (!shared_) return false;
        {
            std::lock_guard lock(shared_->mutex);
            if (!shared_->receiver_alive) return false;
            shared_->queue.push_back(std::move(value));
        }
        shared_->ready.notify_one();
        return true;
    }

    // Sends the values as one piece: the receiver finds all of them waiting
    // or none. `values` is left empty either way; false when the receiver is gone.
    bool send_all(std::vector<T>& values) const {
        if (!shared_) return false;
        bool sent = false;
        {
            std::lock_guard lock(shared_->mutex);
            if (shared_->receiver_alive) {
                for (T& v : values) shared_->queue.push_back(std::move(v));
                sent = true;
            }
        }
        values.clear();
        if (sent) shared_->ready.notify_one();
        return sent;
    }

    bool connected() const {
        if (!shared_) return false;
        std::lock_guard lock(shared_->mutex);
        return shared_->receiver_alive;
    }

    explicit operator bool() const { return shared_ != nullptr; }

    // Drops this sender now; the channel closes when the last one goes.
    void reset() {
        if (!shared_) return;
        bool last;
        {
            std::lock_guard lock(shared_->mutex);
            last = --shared_->senders == 0;
        }
        if (last) shared_->ready.notify_all();
        shared_.reset();
    }

private:
    void attach() {
        if (!shared_) return;
        std::lock_guard lock(shared_->mutex);
        ++shared_->senders;
    }
    std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> s) : shared_(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& o) noexcept {
        if (this != &o) {
            reset();
            shared_ = std::move(o.shared_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { reset(); }

    // Blocks for the next value; none once the channel is closed and drained.
    std::optional<T> recv() {
        std::unique_lock lock(shared_->mutex);
        shared_->ready.wait(lock, [&] { return !shared_->queue.empty() || shared_->senders == 0; });
        return take(lock);
    }

    // Waits at most `timeout`; `out` receives the value when the status is Value.
    template <class Rep, class Period>
    RecvStatus recv_for(std::chrono::duration<Rep, Period> timeout, std::optional<T>& out) {
        std::unique_lock lock(shared_->mutex);
        bool woke = shared_->ready.wait_for(lock, timeout,
                                            [&] { return !shared_->queue.empty() || shared_->senders == 0; });
        if (!woke) return RecvStatus::Timeout;
        out = take(lock);
        return out ? RecvStatus::Value : RecvStatus::Closed;
    }

    // Waits at most `timeout` for a value, then moves every value waiting to
    // the back of `out` (Value); Closed once the channel is closed and
    // drained; Timeout also when a Waker ended the wait with nothing sent.
    template <class Rep, class Period>
    RecvStatus recv_all_for(std::chrono::duration<Rep, Period> timeout, std::deque<T>& out) {
        std::unique_lock lock(shared_->mutex);
        bool woke = shared_->ready.wait_for(
            lock, timeout, [&] { return !shared_->queue.empty() || shared_->senders == 0 || shared_->woken; });
        shared_->woken = false;
        if (!woke) return RecvStatus::Timeout;
        if (shared_->queue.empty()) return shared_->senders == 0 ? RecvStatus::Closed : RecvStatus::Timeout;
        if (out.empty()) {
            out.swap(shared_->queue);
        } else {
            for (T& v : shared_->queue) out.push_back(std::move(v));
            shared_->queue.clear();
        }
        return RecvStatus::Value;
    }

    Waker<T> waker() const { return Waker<T>(shared_); }

    std::optional<T> try_recv() {
        std::unique_lock lock(shared_->mutex);
        return take(lock);
    }

    explicit operator bool() const { return shared_ != nullptr; }

    // Drops the receiving end: later sends fail, queued values are released.
    void reset() {
        if (!shared_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(shared_->mutex);
            shared_->receiver_alive = false;
            dropped.swap(shared_->queue);
        }
        shared_.reset();
    }

private:
    std::optional<T> take(std::unique_lock<std::mutex>&) {
        if (shared_->queue.empty()) return std::nullopt;
        std::optional<T> v(std::move(shared_->queue.front()));
        shared_->queue.pop_front();
        return v;
    }
    std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto shared = std::make_shared<channel_detail::Shared<T>>();
    return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace qmx
