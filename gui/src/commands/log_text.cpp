/*
 * Turns numbers and optional values into log text by handing debug_optional a writer for the held
 * type.
 */
#include "commands/log_text.hpp"

#include <charconv>

#include "base/debug_text.hpp"

namespace qmx::gui {

std::string plain_number(double v) {
    char buf[64];
    // Gives the shortest digits that read back as the same double; no NUL is written, so r.ptr
    // marks the end.
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string tagged(const std::optional<double>& v) {
    return debug_optional(v, [](std::string& out, double d) { out += plain_number(d); });
}

std::string tagged(const std::optional<std::string>& v) { return debug_optional(v, append_quoted_as_is); }

}  // namespace qmx::gui
