/*
 * Builds the state that the commands share, filling the session opener, settings path, journal
 * starter and clock wherever the caller left that hook empty.
 */
#include "commands/gui_state.hpp"

#include "commands/open_broker_session.hpp"

namespace qmx::gui {

GuiState::GuiState(std::optional<Config> loaded, GuiHooks h, std::shared_future<void> start)
    : config(std::move(loaded)), runtime(h.runtime ? *h.runtime : Runtime::shared()), hooks([&] {
          if (!h.open_session) h.open_session = open_broker_session;
          if (!h.settings_path) h.settings_path = [] { return config_path(); };
          if (!h.start_journal) h.start_journal = [](std::filesystem::path p) { return start_order_logger(std::move(p)); };
          if (!h.now) h.now = [] { return std::chrono::system_clock::now(); };
          // h is captured by reference, so a plain return would copy the hooks.
          return std::move(h);
      }()),
      start_work(std::move(start)) {}

}  // namespace qmx::gui
