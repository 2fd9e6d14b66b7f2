// Ending the order journal as the process ends, so the batches queued before
// it still reach orders.db.
#pragma once

#include <chrono>

#include "commands/gui_state.hpp"

namespace qmx::gui {

// How long the window's exit waits for the order journal to finish after Shutdown.
inline constexpr std::chrono::milliseconds JOURNAL_EXIT_WAIT{3'000};

// Sends the journal its Shutdown and waits, bounded, for it to end.
void stop_journal_for_exit(GuiState& state, std::chrono::milliseconds wait = JOURNAL_EXIT_WAIT);

}  // namespace qmx::gui
