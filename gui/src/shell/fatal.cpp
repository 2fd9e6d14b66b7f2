/*
 * Logs the reason, flushes stdio by hand because _Exit need not, and ends the process.
 */
#include "shell/fatal.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/debug_switch.hpp"

namespace qmx::gui {

void fatal(std::string_view what, int status) {
    log_line("quillmex: " + std::string(what));
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

}  // namespace qmx::gui
