// The answer channel of one page invocation. The command may answer from any
// thread; the answer reaches the page on the main thread, as JSON text or as
// a plain error text. An invocation dropped unanswered is rejected rather
// than left hanging.
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <string>

#include "kernel/app_handle.hpp"
#include "shell/main_thread_queue.hpp"

namespace qmx::gui {

class ScriptReply {
public:
    // Takes its own references to `reply` and `js`.
    ScriptReply(std::shared_ptr<MainThreadQueue> queue, WebKitScriptMessageReply* reply, JSCContext* js,
                std::string command);
    ~ScriptReply();
    ScriptReply(const ScriptReply&) = delete;
    ScriptReply& operator=(const ScriptReply&) = delete;

    // The first answer wins; later ones are dropped.
    void answer(CommandAnswer answer);

private:
    std::shared_ptr<MainThreadQueue> queue_;
    WebKitScriptMessageReply* reply_;
    JSCContext* js_;
    std::string command_;
    std::atomic<bool> answered_{false};
};

// The Invocation::reply callable around a shared ScriptReply.
std::move_only_function<void(CommandAnswer)> reply_function(std::shared_ptr<ScriptReply> reply);

}  // namespace qmx::gui
