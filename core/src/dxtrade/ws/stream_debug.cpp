/*
 * Keeps one DebugSwitch, built on first use, and reports its state.
 */
#include "dxtrade/ws/stream_debug.hpp"

namespace qmx {

DebugSwitch& stream_debug_switch() {
    static DebugSwitch stream_switch;
    return stream_switch;
}

bool stream_debug_enabled() { return stream_debug_switch().enabled(); }

}  // namespace qmx
