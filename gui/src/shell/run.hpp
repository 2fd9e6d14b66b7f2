// The desktop application's entry: settings, the login move, the window and
// its event loop. Never returns; closing the window ends the process.
#pragma once

#include <chrono>
#include <optional>

#include "commands/journal_exit.hpp"
#include "config/config.hpp"
#include "kernel/gui_state.hpp"

namespace qmx::gui {

[[noreturn]] void run();

// Test builds only: WebDriver drives the window when the test run asks
// (QUILLMEX_TEST_AUTOMATION=1); always false in a product build.
bool automation_requested();

// The settings file read once at start, with a legacy login moved to the
// credential store; none on any failure, silently. StartSettings in one go.
std::optional<Config> load_start_settings();

}  // namespace qmx::gui
