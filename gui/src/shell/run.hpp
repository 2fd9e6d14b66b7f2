// The desktop application's entry: settings, the login move, the window and
// its event loop. Never returns; closing the window ends the process.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "commands/gui_state.hpp"
#include "commands/journal_exit.hpp"
#include "config/config.hpp"

namespace qmx::gui {

[[noreturn]] void run();

// The settings file read once at start, with a legacy login moved to the
// credential store; none on any failure, silently.
std::optional<Config> load_start_settings();

// The same, with the login move (a credential-store round trip and a file
// rewrite) on a thread of its own while the window and the page's process
// start. take() waits for the move; the run step calls it before its event
// loop, so every command still finds the move done.
class StartSettings {
public:
    StartSettings();
    ~StartSettings();
    StartSettings(const StartSettings&) = delete;
    StartSettings& operator=(const StartSettings&) = delete;

    std::optional<Config> take();

private:
    std::optional<Config> settings_;  // written by mover_ until it is joined
    std::filesystem::path path_;
    std::thread mover_;
};

}  // namespace qmx::gui
