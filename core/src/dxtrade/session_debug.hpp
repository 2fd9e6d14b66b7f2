// The debug switch of the DXtrade session and REST code.
#pragma once

#include <string_view>

#include "base/debug_switch.hpp"

namespace qmx {

DebugSwitch& session_debug_switch();
bool session_debug_enabled();

// Writes the line to standard error when the switch is on.
void session_debug_line(std::string_view line);

}  // namespace qmx
