/*
 * Makes three termination signals quit the GTK main loop.
 */
#include "shell/end_signals.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <initializer_list>

namespace qmx::gui {

void quit_main_loop_on_end_signals() {
    for (int s : {SIGTERM, SIGINT, SIGHUP}) {
        g_unix_signal_add(
            s,
            [](gpointer) -> gboolean {
                // GLib dispatches this from the loop, not in signal context, so GTK calls are
                // allowed; gtk_main_quit needs a running loop.
                if (gtk_main_level() > 0) gtk_main_quit();
                return G_SOURCE_CONTINUE;
            },
            nullptr);
    }
}

}  // namespace qmx::gui
