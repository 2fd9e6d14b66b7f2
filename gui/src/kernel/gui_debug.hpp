// The desktop library's debug switch, checked before every "[gui-ws]",
// "[order]", "[search]" and "[gui-switch]" debug line.
#pragma once

namespace qmx::gui {

// True when QUILLMEX_DEBUG was present with valid UTF-8 at the first check.
bool gui_debug_enabled();

}  // namespace qmx::gui
