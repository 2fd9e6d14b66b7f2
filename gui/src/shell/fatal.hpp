// Ends the process on a start-up failure that cannot be borne.
#pragma once

#include <string_view>

namespace qmx::gui {

inline constexpr int EXIT_FATAL = 1;
// What a panicking context build ends the process with.
inline constexpr int EXIT_PANIC = 101;

// One line on standard error, then the process ends at once (no static
// destructors, which detached threads could still be using).
[[noreturn]] void fatal(std::string_view what, int status = EXIT_FATAL);

}  // namespace qmx::gui
