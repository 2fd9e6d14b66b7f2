/*
 * Reads the debug variable, keeps one cached answer for the state store, and writes log lines
 * straight to the standard error descriptor.
 */
#include "base/debug_switch.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/utf8.hpp"

namespace qmx {

bool init_debug_flag() {
    const char* v = std::getenv("QUILLMEX_DEBUG");
    return v != nullptr && is_valid_utf8(v);
}

bool debug_enabled() {
    static DebugSwitch state_store_switch;
    return state_store_switch.enabled();
}

void log_line(std::string_view line) {
    // Text and newline share one buffer so a single call can carry both; the loop continues only
    // after a partial write.
    std::string buf;
    buf.reserve(line.size() + 1);
    buf.append(line);
    buf.push_back('\n');
    const char* p = buf.data();
    size_t left = buf.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n <= 0) return;  // stderr gone: nothing sensible to do
        p += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace qmx
