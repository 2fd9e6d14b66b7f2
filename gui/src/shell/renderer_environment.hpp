#pragma once

namespace qmx::gui {

// Keeps the web view's renderer from writing caches under the user's home: the page is
// small and embedded, so Mesa's shader cache only adds files to the user's cache folder.
// Sets the process environment, which the web process inherits; call it before any
// thread exists and before GTK or WebKit start.
void keep_renderer_caches_off_disk();

// Has the page's script engine collect its whole heap each time. WebKit collects the young
// objects at every idle moment after a frame, so under a quote stream each picture's
// objects, still held when that happens, were moved to the old generation and kept there
// until a full collection, tens of MiB later; the page's heap is small, so whole
// collections are cheap. A setting already in the environment wins. Same timing as above.
void keep_page_heap_collected_whole();

// WebKit opens a remote inspector when WEBKIT_INSPECTOR_HTTP_SERVER or
// WEBKIT_INSPECTOR_SERVER is set: any local client could then run script in
// the trading page and, through it, every command. Both are cleared unless
// a test build's run asked for WebDriver (automation_requested()). Same
// timing as above.
void keep_remote_inspector_closed(bool automation);

}  // namespace qmx::gui
