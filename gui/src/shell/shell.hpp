// The running application as the setup step sees it: its windows by label,
// the state managed for the commands, and the handle commands emit through.
#pragma once

#include <future>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "kernel/gui_state.hpp"
#include "shell/main_window.hpp"
#include "shell/shell_app_handle.hpp"

namespace qmx::gui {

class Shell {
public:
    Shell(std::shared_ptr<MainThreadQueue> queue, std::vector<std::shared_ptr<MainWindow>> windows);

    // The window with that label, or null.
    MainWindow* window(std::string_view label) const;
    // Keeps the first state registered; a later one is dropped (false).
    bool manage(std::shared_ptr<GuiState> state);
    const std::shared_ptr<GuiState>& state() const { return state_; }
    std::shared_ptr<AppHandle> app_handle() const { return app_; }
    // Routes every window's invocations to the command dispatcher.
    void serve_commands();

private:
    std::shared_ptr<MainThreadQueue> queue_;
    std::vector<std::shared_ptr<MainWindow>> windows_;
    std::shared_ptr<GuiState> state_;
    std::shared_ptr<AppHandle> app_;
};

// The setup hook: GuiState around the loaded settings (and the start's work
// in the credential store its commands wait for), then the title.
void setup_app(Shell& shell, std::optional<Config> settings, std::shared_future<void> start_work = {});

// "quillmex v0.9.137 (f9f35c45)"
std::string window_title();

}  // namespace qmx::gui
