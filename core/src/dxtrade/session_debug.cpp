#include "dxtrade/session_debug.hpp"

#include <atomic>

#include "base/debug_switch.hpp"

namespace qmx {

namespace {
// 0: environment, 1: forced off, 2: forced on.
std::atomic<int> forced{0};
}  // namespace

bool session_debug_enabled() {
    if (int f = forced.load(std::memory_order_relaxed)) return f == 2;
    static DebugSwitch session_switch;
    return session_switch.enabled();
}

void session_debug_line(std::string_view line) {
    if (session_debug_enabled()) log_line(line);
}

void override_session_debug(std::optional<bool> on) { forced.store(on ? (*on ? 2 : 1) : 0); }

}  // namespace qmx
