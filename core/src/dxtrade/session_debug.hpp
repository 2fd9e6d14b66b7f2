// The debug switch of the DXtrade session and REST code.
#pragma once

#include <optional>

namespace qmx {

bool session_debug_enabled();

// Tests: forces the switch (nullopt: back to the environment's answer).
void override_session_debug(std::optional<bool> on);

}  // namespace qmx
