// Which base URLs the settings may hold and a DXtrade session may be opened on.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qmx {

enum class BaseUrlUse {
    // Loaded from or saved to the settings file: no control character (a NUL
    // would cut the URL short where libcurl reads it, CR LF end a line).
    Setting,
    // A session is opened on it: also https:// or http:// (libcurl would
    // guess plain http) and no user name or password (libcurl would send it
    // as Basic authentication).
    Session,
};

// Why `base_url` must not serve `use`; none when it may. The text names the
// URL, its control characters escaped, and never repeats a password.
std::optional<std::string> base_url_refusal(std::string_view base_url, BaseUrlUse use);

}  // namespace qmx
