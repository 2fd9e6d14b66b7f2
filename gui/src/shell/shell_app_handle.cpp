#include "shell/shell_app_handle.hpp"

namespace qmx::gui {

void ShellAppHandle::emit(std::string_view event, std::string payload_json) {
    emit_tracked(event, std::move(payload_json), {});
}

void ShellAppHandle::emit_tracked(std::string_view event, std::string payload_json, DeliveryNotice taken) {
    // A job the closed queue drops takes the notice with it, and so fires it.
    queue_->post(
        [window = window_, e = PageEvent{std::string(event), std::move(payload_json), std::move(taken)}]() mutable {
            window->deliver_event(std::move(e));
        });
}

std::expected<void, std::string> ShellAppHandle::close_window() {
    queue_->post([window = window_] { window->close(); });
    return {};
}

}  // namespace qmx::gui
