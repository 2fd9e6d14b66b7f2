// The program's version text: the answer of get_version and the window title's tail.
#pragma once

#include <string_view>

namespace qmx::gui {

inline constexpr std::string_view VERSION_TEXT = "0.9.137 (f9f35c45)";

}  // namespace qmx::gui
