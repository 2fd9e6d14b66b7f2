// The desktop application's entry: settings, the login move, the window and
// its event loop. Never returns; closing the window ends the process.
#pragma once

#include <chrono>
#include <optional>

#include "commands/gui_state.hpp"
#include "config/config.hpp"

namespace qmx::gui {

// How long the exit waits for the order journal to finish after Shutdown.
inline constexpr std::chrono::milliseconds JOURNAL_EXIT_WAIT{3'000};

[[noreturn]] void run();

// The settings file read once at start, with a legacy login moved to the
// credential store; none on any failure, silently.
std::optional<Config> load_start_settings();

// Sends the journal its Shutdown and waits, bounded, for it to end.
void stop_journal_for_exit(GuiState& state, std::chrono::milliseconds wait = JOURNAL_EXIT_WAIT);

}  // namespace qmx::gui
