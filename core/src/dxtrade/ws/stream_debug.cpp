#include "dxtrade/ws/stream_debug.hpp"

#include <atomic>
#include <cstdint>

#include "model/debug_switch.hpp"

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

static bool is_continuation(char c) { return (static_cast<uint8_t>(c) & 0xC0) == 0x80; }

size_t utf8_char_count(std::string_view s) {
    size_t n = 0;
    for (char c : s)
        if (!is_continuation(c)) ++n;
    return n;
}

std::string_view utf8_prefix(std::string_view s, size_t max_chars) {
    size_t chars = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (is_continuation(s[i])) continue;
        if (chars == max_chars) return s.substr(0, i);
        ++chars;
    }
    return s;
}

}  // namespace qmx
