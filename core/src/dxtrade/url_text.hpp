// Building the session's URLs from outside text.
#pragma once

#include <string>
#include <string_view>

namespace qmx {

// Every character but the unreserved ones (A-Z a-z 0-9 - . _ ~) as %XX, so a
// value can never change what a query means.
std::string percent_encode(std::string_view value);
// The base URL without any trailing "/".
std::string trim_trailing_slashes(std::string_view url);

}  // namespace qmx
