#include "commands/log_text.hpp"

#include <charconv>

namespace qmx::gui {

std::string plain_number(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string tagged(const std::optional<double>& v) { return v ? "Some(" + plain_number(*v) + ")" : "None"; }

std::string tagged(const std::optional<std::string>& v) { return v ? "Some(\"" + *v + "\")" : "None"; }

}  // namespace qmx::gui
