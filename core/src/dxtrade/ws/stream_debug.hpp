// The stream code's own copy of the debug switch.
#pragma once

#include "base/debug_switch.hpp"

namespace qmx {

DebugSwitch& stream_debug_switch();

// Read once, on the first check, and kept for the life of the process.
bool stream_debug_enabled();

}  // namespace qmx
