/*
 * Builds the command layer's state, giving the settings path, journal start and clock hooks their
 * real implementations where the caller set none.
 */
#include "kernel/gui_state.hpp"

namespace qmx::gui {

// Members initialise in declaration order, so runtime reads h.runtime before the hooks initialiser
// moves h away.
GuiState::GuiState(std::optional<Config> loaded, GuiHooks h, std::shared_future<void> start)
    : config(std::move(loaded)),
      runtime(h.runtime ? *h.runtime : Runtime::shared()),
      hooks([&] {
          if (!h.settings_path) h.settings_path = [] { return config_path(); };
          if (!h.start_journal)
              h.start_journal = [](std::filesystem::path p, OrderLoggerOptions o) {
                  return start_order_logger(std::move(p), std::move(o));
              };
          if (!h.now) h.now = [] { return std::chrono::system_clock::now(); };
          return std::move(h);
      }()),
      start_work(std::move(start)) {}

}  // namespace qmx::gui
