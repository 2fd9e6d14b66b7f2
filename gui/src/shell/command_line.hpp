// The executable's command line: one flag, -d/--debug, plus -h/--help.
// Anything else ends the process with status 2 and the usage.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace qmx::gui {

inline constexpr std::string_view COMMAND_NAME = "quillmex-gui";
inline constexpr std::string_view ABOUT_TEXT = "Brastmoor Trader GUI";
inline constexpr std::string_view DEBUG_HELP = "Enable debug logging to stderr";
inline constexpr int EXIT_USAGE = 2;

struct Args {
    bool debug = false;
};

// Why the process stops instead of starting: help (status 0, text for
// standard output) or a parse error (status 2, text for standard error).
struct CommandLineExit {
    int status = 0;
    std::string stdout_text;
    std::string stderr_text;
};

// argv as main received it; argv[0] names the program in the texts.
std::expected<Args, CommandLineExit> parse_command_line(std::span<const char* const> argv);

}  // namespace qmx::gui
