// The settings a login may be made with: those of the settings file on disk,
// and only while no other user can change it.
#pragma once

#include <expected>
#include <string>

#include "config/config.hpp"
#include "kernel/gui_state.hpp"

namespace qmx::gui {

// `held` itself while the file on disk is still the one it was read from or
// last written to and only the user can change it; else the file read again
// and judged again, which then replaces the held settings. The error says
// why no login may be made. Reads the file: off the window's thread only.
std::expected<Config, std::string> settings_for_login(GuiState& state, Config held);

}  // namespace qmx::gui
