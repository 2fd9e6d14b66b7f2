/*
 * Keeps one debug switch for the whole process, built on first use, that gates the session's log
 * lines.
 */
#include "dxtrade/session_debug.hpp"

namespace qmx {

DebugSwitch& session_debug_switch() {
    static DebugSwitch session_switch;
    return session_switch;
}

bool session_debug_enabled() { return session_debug_switch().enabled(); }

void session_debug_line(std::string_view line) {
    if (session_debug_enabled()) log_line(line);
}

}  // namespace qmx
