#pragma once

namespace qmx::gui {

// Keeps the web view's renderer from writing caches under the user's home: the page is
// small and embedded, so Mesa's shader cache only adds files to the user's cache folder.
// Sets the process environment, which the web process inherits; call it before any
// thread exists and before GTK or WebKit start.
void keep_renderer_caches_off_disk();

}  // namespace qmx::gui
