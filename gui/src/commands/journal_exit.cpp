#include "commands/journal_exit.hpp"

#include <thread>
#include <utility>

namespace qmx::gui {

void stop_journal_for_exit(GuiState& state, std::chrono::milliseconds wait) {
    auto held = state.order_log_tx.with([](std::optional<HeldJournal>& j) { return std::exchange(j, std::nullopt); });
    if (!held) return;
    held->tx.send(OrderLogShutdown{});
    // The journal thread is detached; it drops its receiver when it ends.
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (held->tx.connected() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace qmx::gui
