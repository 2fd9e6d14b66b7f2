// How the command layer's log lines write optional values and numbers:
// Some("text") / None, Some(12.5) / None, 100, 0.5.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace qmx::gui {

std::string plain_number(double v);
std::string tagged(const std::optional<double>& v);
std::string tagged(const std::optional<std::string>& v);

}  // namespace qmx::gui
