// Full Unicode upper-casing of symbols and queries ("ß" becomes "SS"),
// independent of the process's locale.
#pragma once

#include <string>
#include <string_view>

namespace qmx::gui {

std::string upper_case(std::string_view text);

}  // namespace qmx::gui
