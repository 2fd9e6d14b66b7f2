// Building the session's URLs from outside text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qmx {

// Every character but the unreserved ones (A-Z a-z 0-9 - . _ ~) as %XX, so a
// value can never change what a query means.
std::string percent_encode(std::string_view value);
// The base URL without any trailing "/".
std::string trim_trailing_slashes(std::string_view url);

// Why the session must not be opened on this base URL: a scheme other than
// https:// or http:// (libcurl would guess plain http) or a user name or
// password in it (libcurl would send it as Basic authentication). None when
// it is usable. The text never repeats a password.
std::optional<std::string> base_url_refusal(std::string_view base_url);

}  // namespace qmx
