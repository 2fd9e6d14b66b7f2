#include "shell/renderer_environment.hpp"

#include <cstdlib>

namespace qmx::gui {

void keep_renderer_caches_off_disk() {
    // Best effort: should the system refuse, the only cost is a cache on disk.
    (void)setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
}

void keep_page_heap_collected_whole() {
    // Best effort: should the system refuse, the page's memory only rises further between
    // full collections.
    (void)setenv("JSC_useGenerationalGC", "false", 0);
}

void keep_remote_inspector_closed(bool automation) {
    if (automation) return;
    (void)unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    (void)unsetenv("WEBKIT_INSPECTOR_SERVER");
}

}  // namespace qmx::gui
