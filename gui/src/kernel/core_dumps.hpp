// The process holds the broker login, its cookies and the CSRF token in
// memory: a crash must not leave them in a core file, nor may another
// process of the user read them out while it runs.
#pragma once

#include <expected>
#include <string>

namespace qmx::gui {

// No core file (RLIMIT_CORE 0) and not dumpable (which also keeps debuggers
// and /proc/<pid>/mem readers of the same user out). Call it first thing.
std::expected<void, std::string> keep_secrets_out_of_core_dumps();

}  // namespace qmx::gui
