// The boundary between the command layer and the window shell: how commands
// emit page events, close the window and answer an invocation. The real
// window and the test command client implement it the same way.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "model/picture_text.hpp"

namespace qmx::gui {

// Tells, once, that an emitted event has left the shell's hands: the page
// took it, or it will never be delivered. A notice destroyed unfired fires,
// so no path can leave its sender waiting.
class DeliveryNotice {
public:
    DeliveryNotice() = default;
    explicit DeliveryNotice(std::move_only_function<void()> fire) : fire_(std::move(fire)) {}
    DeliveryNotice(DeliveryNotice&& other) noexcept : fire_(std::exchange(other.fire_, nullptr)) {}
    DeliveryNotice& operator=(DeliveryNotice&& other) noexcept {
        if (this != &other) {
            fire();
            fire_ = std::exchange(other.fire_, nullptr);
        }
        return *this;
    }
    ~DeliveryNotice() { fire(); }
    void fire() {
        if (auto f = std::exchange(fire_, nullptr)) f();
    }

private:
    std::move_only_function<void()> fire_;
};

class AppHandle {
public:
    virtual ~AppHandle() = default;
    // Sends one event to the page; the payload is JSON text. Callable from any
    // thread; events reach the page in the order they were emitted.
    virtual void emit(std::string_view event, std::string payload_json) = 0;
    // The same, with a notice fired once the page has taken the event. A
    // handle that cannot tell fires it as soon as the event is handed on.
    virtual void emit_tracked(std::string_view event, std::string payload_json, DeliveryNotice taken) {
        emit(event, std::move(payload_json));
        taken.fire();
    }
    // A payload in pieces (a picture), tracked the same way. A handle that
    // can send pieces as they are overrides it; this one joins them.
    virtual void emit_pieces(std::string_view event, PictureText payload, DeliveryNotice taken) {
        emit_tracked(event, std::move(payload).joined(), std::move(taken));
    }
    // Asks the shell to close the calling window; the error text when it can't.
    virtual std::expected<void, std::string> close_window() = 0;
};

// A command's answer: its JSON result ("null" for nothing) or an error text.
using CommandAnswer = std::expected<std::string, std::string>;

// One invocation from the page, moved into the command's task. `reply` is
// called exactly once, from any thread.
struct Invocation {
    std::string command;
    std::string args_json;  // a JSON object
    std::move_only_function<void(CommandAnswer)> reply;
};

}  // namespace qmx::gui
