/*
 * Asks one switch, created on the first call and shared by all later ones.
 */
#include "kernel/gui_debug.hpp"

#include "base/debug_switch.hpp"

namespace qmx::gui {

bool gui_debug_enabled() {
    static DebugSwitch gui_switch;
    return gui_switch.enabled();
}

}  // namespace qmx::gui
