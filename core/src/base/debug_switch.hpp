// The debug-logging switch. Each area that prints debug lines owns one
// DebugSwitch; it reads QUILLMEX_DEBUG once, on its first check, and keeps the
// answer for the life of the process. Tests may force it either way.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string_view>

namespace qmx {

// On when QUILLMEX_DEBUG is set to a valid UTF-8 value, whatever the value.
bool init_debug_flag();

class DebugSwitch {
public:
    bool enabled() {
        if (Forced f = forced_.load(std::memory_order_relaxed); f != Forced::No) return f == Forced::On;
        std::call_once(once_, [this] { on_.store(init_debug_flag(), std::memory_order_release); });
        return on_.load(std::memory_order_acquire);
    }

    // Tests: forces the answer; nullopt goes back to the environment's answer,
    // read at the first check that is not forced.
    void force(std::optional<bool> on) {
        forced_.store(!on ? Forced::No : *on ? Forced::On : Forced::Off, std::memory_order_relaxed);
    }

private:
    enum class Forced : unsigned char { No, Off, On };

    std::once_flag once_;
    std::atomic<bool> on_{false};
    std::atomic<Forced> forced_{Forced::No};
};

// Tests: forces a switch for the life of the object.
class ForcedDebug {
public:
    ForcedDebug(DebugSwitch& s, bool on) : switch_(s) { switch_.force(on); }
    ~ForcedDebug() { switch_.force(std::nullopt); }
    ForcedDebug(const ForcedDebug&) = delete;
    ForcedDebug& operator=(const ForcedDebug&) = delete;

private:
    DebugSwitch& switch_;
};

// The back-end's switch as the account state store sees it.
bool debug_enabled();

// Writes one whole line to standard error in a single write, so lines of
// several threads never interleave. A newline is added.
void log_line(std::string_view line);

}  // namespace qmx
