// Serves the embedded page under the program's own origin, quillmex://app/:
// each request decodes its file from the table; "/index.html" carries the
// content security policy.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>

#include "shell/app_context.hpp"

namespace qmx::gui {

void register_page_scheme(WebKitWebContext* web_context, std::shared_ptr<const AppContext> app);

// Whether a URI belongs to the page's origin (the only place it may go).
bool is_page_uri(std::string_view uri);

}  // namespace qmx::gui
