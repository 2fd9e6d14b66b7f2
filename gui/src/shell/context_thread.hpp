// Runs one piece of start-up work on a thread of its own with a large stack
// and waits for it.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace qmx::gui {

inline constexpr std::size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;

enum class ThreadOutcome { Finished, Panicked };

// Finished or Panicked (an exception escaped `work`, whose text goes to
// `panic_text`); the system's error text when the thread cannot be started.
std::expected<ThreadOutcome, std::string> run_on_own_thread(const char* name, std::size_t stack_bytes,
                                                            std::move_only_function<void()> work,
                                                            std::string* panic_text = nullptr);

}  // namespace qmx::gui
