// A value behind its own mutex, reachable only inside with(): the lambda
// cannot co_await, so no lock is ever held across a wait, an emit or a
// blocking call.
#pragma once

#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace qmx::gui {

template <class T>
class Locked {
public:
    Locked() = default;
    explicit Locked(T value) : value_(std::move(value)) {}

    template <class F>
    decltype(auto) with(F&& f) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(value_);
    }

    // f(value) when the lock is free at once; nothing when someone holds it.
    template <class F>
    std::optional<std::invoke_result_t<F&, T&>> try_with(F& f) {
        std::unique_lock lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock()) return std::nullopt;
        return f(value_);
    }

    T get() {
        std::lock_guard lock(mutex_);
        return value_;
    }

    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

private:
    std::mutex mutex_;
    T value_{};  // guarded by mutex_
};

}  // namespace qmx::gui
