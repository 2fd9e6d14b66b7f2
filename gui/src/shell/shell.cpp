/*
 * Ties the windows, the command state and the event handle together. setup_app builds the state
 * and registers it through manage(), then serve_commands() gives each window a handler that passes
 * invocations to invoke_handler. That order matters, as the handlers copy the state pointer when
 * they are installed.
 */
#include "shell/shell.hpp"

#include "commands/invoke_handler.hpp"
#include "commands/version.hpp"

namespace qmx::gui {

Shell::Shell(std::shared_ptr<MainThreadQueue> queue, std::vector<std::shared_ptr<MainWindow>> windows)
    : queue_(std::move(queue)), windows_(std::move(windows)) {
    // One window: its handle is the application's.
    if (!windows_.empty()) app_ = std::make_shared<ShellAppHandle>(queue_, windows_.front());
}

MainWindow* Shell::window(std::string_view label) const {
    for (const auto& w : windows_) {
        // A closed window stays in windows_, so it has to be skipped here.
        if (w->label() == label && w->is_open()) return w.get();
    }
    return nullptr;
}

bool Shell::manage(std::shared_ptr<GuiState> state) {
    if (state_) return false;
    state_ = std::move(state);
    return true;
}

void Shell::serve_commands() {
    for (const auto& w : windows_) {
        // With no state managed by now, the handler returns false and invoke_handler is not
        // called.
        w->set_command_handler([state = state_, app = app_](Invocation& invocation) {
            return state && invoke_handler(state, app, invocation);
        });
    }
}

std::string window_title() { return "quillmex v" + std::string(VERSION_TEXT); }

void setup_app(Shell& shell, std::optional<Config> settings, std::shared_future<void> start_work) {
    shell.manage(std::make_shared<GuiState>(std::move(settings), GuiHooks{}, std::move(start_work)));
    if (MainWindow* main = shell.window("main")) main->set_title(window_title());
}

}  // namespace qmx::gui
