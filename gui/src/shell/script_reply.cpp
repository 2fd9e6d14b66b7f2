/*
 * Carries one command's answer from any thread back to the page. The constructor takes references
 * on the reply and the script context; answer() posts a main-thread job that uses them and then
 * releases them. The destructor releases nothing itself: it only answers with an error if nobody
 * has.
 */
#include "shell/script_reply.hpp"

namespace qmx::gui {

ScriptReply::ScriptReply(std::shared_ptr<MainThreadQueue> queue, WebKitScriptMessageReply* reply, JSCContext* js,
                         std::string command)
    : queue_(std::move(queue)),
      reply_(webkit_script_message_reply_ref(reply)),
      js_(JSC_CONTEXT(g_object_ref(js))),
      command_(std::move(command)) {}

ScriptReply::~ScriptReply() {
    if (!answered_.load()) answer(std::unexpected("Command " + command_ + " ended without an answer"));
}

void ScriptReply::answer(CommandAnswer answer) {
    // The exchange claims the answer atomically: of two threads answering at once, one reads false
    // and goes on, the other returns.
    if (answered_.exchange(true)) return;
    // Raw pointers: this object may be gone by the time the main loop runs.
    queue_->post([reply = reply_, js = js_, answer = std::move(answer)] {
        if (answer) {
            JSCValue* value = jsc_value_new_string(js, answer->c_str());
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
        } else {
            webkit_script_message_reply_return_error_message(reply, answer.error().c_str());
        }
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
    });
}

// Destroying the callable unused lets go of its share of reply; when the last share goes, the
// destructor rejects the invocation.
std::move_only_function<void(CommandAnswer)> reply_function(std::shared_ptr<ScriptReply> reply) {
    return [reply = std::move(reply)](CommandAnswer answer) { reply->answer(std::move(answer)); };
}

}  // namespace qmx::gui
