// The debug switch of the DXtrade session and REST code.
#pragma once

#include <optional>
#include <string_view>

namespace qmx {

bool session_debug_enabled();

// Writes the line to standard error when the switch is on.
void session_debug_line(std::string_view line);

// Tests: forces the switch (nullopt: back to the environment's answer).
void override_session_debug(std::optional<bool> on);

}  // namespace qmx
