#include "shell/renderer_environment.hpp"

#include <cstdlib>

namespace qmx::gui {

void keep_renderer_caches_off_disk() {
    // Best effort: should the system refuse, the only cost is a cache on disk.
    (void)setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
}

}  // namespace qmx::gui
