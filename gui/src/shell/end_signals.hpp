// SIGTERM, SIGINT and SIGHUP (a desktop logout, Ctrl+C, a closed terminal)
// end the window's event loop, so the process ends through the same clean
// exit as a closed window.
#pragma once

namespace qmx::gui {

// Installs the handlers on the default main context; call before gtk_main.
void quit_main_loop_on_end_signals();

}  // namespace qmx::gui
