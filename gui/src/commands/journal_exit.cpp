/*
 * Ends the held order journal at process exit, then waits for the journal threads and reports what
 * stayed unwritten if they stall.
 */
#include "commands/journal_exit.hpp"

#include <utility>

#include "base/debug_switch.hpp"
#include "journal/journal_threads.hpp"

namespace qmx::gui {

void stop_journal_for_exit(GuiState& state, std::chrono::milliseconds stall) {
    // Swapping in nullopt takes the journal out of the state, so a repeated call only waits.
    auto held = state.order_log_tx.with([](std::optional<HeldJournal>& j) { return std::exchange(j, std::nullopt); });
    if (held) {
        held->tx.send(OrderLogShutdown{});
        held->tx.reset();
    }
    // Earlier sessions' journals may still be writing what they were sent.
    if (auto left = journal_threads().wait_for_all(stall); left > 0)
        log_line("[order-logger] no progress for " + std::to_string(stall.count()) +
                 " ms at exit; batches left unwritten: " + std::to_string(left));
}

}  // namespace qmx::gui
