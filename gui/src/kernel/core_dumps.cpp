/*
 * Turns off core dumps for the whole process, stopping at the first step that fails.
 */
#include "kernel/core_dumps.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace qmx::gui {

std::expected<void, std::string> keep_secrets_out_of_core_dumps() {
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_CORE, &none) != 0)
        return std::unexpected(std::string("setrlimit(RLIMIT_CORE): ") + strerrordesc_np(errno));
    // Needed besides the limit, which Linux ignores when core_pattern pipes dumps to a program.
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        return std::unexpected(std::string("prctl(PR_SET_DUMPABLE): ") + strerrordesc_np(errno));
    return {};
}

}  // namespace qmx::gui
