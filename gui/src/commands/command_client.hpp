// The command client for tests and scripting: the real command layer without
// a window. One JSON request per input line, {"id":1,"cmd":"connect","args":{}};
// one JSON line per answer ({"id":1,"ok":...} or {"id":1,"err":"..."}) and per
// event ({"event":"...","payload":...}), in the order they happen.
#pragma once

#include <chrono>
#include <istream>
#include <memory>
#include <ostream>

#include "commands/gui_state.hpp"

namespace qmx::gui {

// Returns at end of input once every started command has answered and the
// journal has written what was queued; nothing is written to `out` after it
// returns.
int run_command_client(std::istream& in, std::ostream& out, const std::shared_ptr<GuiState>& state);

}  // namespace qmx::gui
