/*
 * Turns plain text into a quoted JSON string for command answers.
 */
#include "commands/command_context.hpp"

#include "json/json_writer.hpp"

namespace qmx::gui {

std::string json_text(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

}  // namespace qmx::gui
