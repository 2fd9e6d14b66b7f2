// The application handle the commands receive: events and the close request
// go through the main-thread queue to the window, from any thread.
#pragma once

#include <memory>

#include "kernel/app_handle.hpp"
#include "shell/main_thread_queue.hpp"
#include "shell/main_window.hpp"

namespace qmx::gui {

class ShellAppHandle : public AppHandle {
public:
    ShellAppHandle(std::shared_ptr<MainThreadQueue> queue, std::shared_ptr<MainWindow> window)
        : queue_(std::move(queue)), window_(std::move(window)) {}

    void emit(std::string_view event, std::string payload_json) override;
    void emit_tracked(std::string_view event, std::string payload_json, DeliveryNotice taken) override;
    std::expected<void, std::string> close_window() override;

private:
    std::shared_ptr<MainThreadQueue> queue_;
    std::shared_ptr<MainWindow> window_;  // touched only on the main thread
};

}  // namespace qmx::gui
