// The stream code's own copy of the debug switch.
#pragma once

#include <optional>

namespace qmx {

// Read once, on the first check, and kept for the life of the process.
bool stream_debug_enabled();

// Tests only: forces the switch on or off; nullopt goes back to the variable.
void override_stream_debug(std::optional<bool> on);

}  // namespace qmx
