// What the web view refuses: navigation away from the page's origin, new
// windows, permission requests, and context-menu entries beyond editing.
#pragma once

#include <webkit2/webkit2.h>

namespace qmx::gui {

void lock_down_web_view(WebKitWebView* view);

}  // namespace qmx::gui
