#include "dxtrade/ws/stream_debug.hpp"

#include <atomic>

#include "base/debug_switch.hpp"

namespace qmx {

namespace {
std::atomic<int> forced{-1};  // -1: not forced, else 0 or 1
}

bool stream_debug_enabled() {
    static DebugSwitch stream_switch;
    int f = forced.load(std::memory_order_relaxed);
    return f < 0 ? stream_switch.enabled() : f == 1;
}

void override_stream_debug(std::optional<bool> on) { forced.store(on ? int(*on) : -1, std::memory_order_relaxed); }

}  // namespace qmx
