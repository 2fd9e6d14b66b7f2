// Pieces of outside text as log lines quote them.
#pragma once

#include <string>
#include <string_view>

namespace qmx {

// At most the first `count` characters (UTF-8 code points, not bytes).
std::string first_chars(std::string_view text, size_t count);

}  // namespace qmx
