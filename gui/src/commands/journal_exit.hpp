// Ending the order journal as the process ends, so every batch queued before
// it still reaches orders.db.
#pragma once

#include <chrono>

#include "journal/order_log.hpp"
#include "kernel/gui_state.hpp"

namespace qmx::gui {

// The exit waits for the journal as long as it makes progress; only this long
// without a single written batch (a disk that stays full) ends the wait.
inline constexpr std::chrono::milliseconds JOURNAL_EXIT_STALL{60'000};
// A journal held up by another program's lock gives up first and names the
// orders it could not write; the exit's own line only counts them.
static_assert(longest_stopped_retries(OrderLoggerTimings{}) < JOURNAL_EXIT_STALL);

// Sends the held journal its Shutdown, then waits until every journal thread
// of the process has written what it holds and ended. Past the stall guard it
// says on standard error how many batches were left.
void stop_journal_for_exit(GuiState& state, std::chrono::milliseconds stall = JOURNAL_EXIT_STALL);

}  // namespace qmx::gui
