// The debug-logging switch. Each area that prints debug lines owns one
// DebugSwitch; it reads QUILLMEX_DEBUG once, on its first check, and keeps the
// answer for the life of the process.
#pragma once

#include <atomic>
#include <mutex>
#include <string_view>

namespace qmx {

// On when QUILLMEX_DEBUG is set to a valid UTF-8 value, whatever the value.
bool init_debug_flag();

class DebugSwitch {
public:
    bool enabled() {
        std::call_once(once_, [this] { on_.store(init_debug_flag(), std::memory_order_release); });
        return on_.load(std::memory_order_acquire);
    }

private:
    std::once_flag once_;
    std::atomic<bool> on_{false};
};

// The back-end's switch as the account state store sees it.
bool debug_enabled();

// Writes one whole line to standard error in a single write, so lines of
// several threads never interleave. A newline is added.
void log_line(std::string_view line);

}  // namespace qmx
