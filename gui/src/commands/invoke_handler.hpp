// The dispatcher the shell registers: maps an invoked name to its command.
#pragma once

#include <memory>

#include "kernel/app_handle.hpp"
#include "kernel/gui_state.hpp"

namespace qmx::gui {

// False (the invocation left untouched) for a name not among the 21; the
// shell then rejects with "Command {} not found". get_version answers at
// once; every other command runs as a task and calls reply once. The order
// commands run on the calling thread until they first wait, and never block
// it before then.
bool invoke_handler(const std::shared_ptr<GuiState>& state, const std::shared_ptr<AppHandle>& app,
                    Invocation& invocation);

}  // namespace qmx::gui
