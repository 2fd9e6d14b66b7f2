/*
 * Turns argv into either the parsed options or the status and texts the process should stop with.
 * parse_command_line goes through the arguments from left to right and returns at the first one
 * that settles the outcome, so "--help --bogus" gives the help and "--bogus --help" an error. It
 * neither prints nor exits: the caller has to act on the CommandLineExit. The helpers above it
 * build the texts around the program's name.
 */
#include "shell/command_line.hpp"

#include <optional>

#include "base/utf8.hpp"

namespace qmx::gui {
namespace {

std::string program_name(std::span<const char* const> argv) {
    // COMMAND_NAME stands in when there is no usable argv[0]; further down it also covers a path
    // that ends in a slash, whose last part is empty.
    if (argv.empty() || argv[0] == nullptr || *argv[0] == '\0') return std::string(COMMAND_NAME);
    std::string_view path = argv[0];
    auto slash = path.find_last_of('/');
    std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return base.empty() ? std::string(COMMAND_NAME) : std::string(base);
}

std::string usage_line(const std::string& program) { return "Usage: " + program + " [OPTIONS]\n"; }

std::string help_text(const std::string& program) {
    return std::string(ABOUT_TEXT) + "\n\n" + usage_line(program) +
           "\nOptions:\n"
           "  -d, --debug  " +
           std::string(DEBUG_HELP) +
           "\n"
           "  -h, --help   Print help\n";
}

CommandLineExit usage_error(const std::string& program, const std::string& what) {
    return {EXIT_USAGE, "",
            "error: " + what + "\n\n" + usage_line(program) + "\nFor more information, try '--help'.\n"};
}

}  // namespace

std::expected<Args, CommandLineExit> parse_command_line(std::span<const char* const> argv) {
    const std::string program = program_name(argv);
    Args args;
    bool debug_seen = false;
    bool options_ended = false;

    // Both spellings share this state, so "-dd" and "-d --debug" count as repeats. Returns the
    // error's text, or none when the flag was accepted.
    auto set_debug = [&](std::string_view shown) -> std::optional<std::string> {
        if (debug_seen) return "the argument '" + std::string(shown) + "' cannot be used multiple times";
        debug_seen = true;
        args.debug = true;
        return std::nullopt;
    };

    for (std::size_t i = 1; i < argv.size(); ++i) {
        // A null entry is read as an empty argument, which is then refused as unexpected.
        std::string_view arg = argv[i] ? argv[i] : "";
        // Checked before the argument is examined or quoted, so the argument text in later
        // messages is valid UTF-8.
        if (!is_valid_utf8(arg)) {
            return std::unexpected(usage_error(program, "invalid UTF-8 was detected in one or more arguments"));
        }
        // There are no positional arguments, so whatever follows "--" is refused, even "-d". The
        // length test catches the empty string, before arg[0] is read, and a lone "-".
        if (options_ended || arg.size() < 2 || arg[0] != '-') {
            return std::unexpected(usage_error(program, "unexpected argument '" + std::string(arg) + "' found"));
        }
        // Must come before the long options, where "--" would be an option with an empty name and
        // be refused.
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        if (arg.starts_with("--")) {
            std::string_view name = arg.substr(2);
            // Split at the first '=', so "--debug=a=b" has the name "debug" and the value "a=b".
            auto eq = name.find('=');
            std::string_view value;
            bool has_value = eq != std::string_view::npos;
            if (has_value) {
                value = name.substr(eq + 1);
                name = name.substr(0, eq);
            }
            // The name is judged before the value: "--bogus=1" is reported as an unexpected
            // argument, quoted whole.
            if (name != "debug" && name != "help") {
                return std::unexpected(usage_error(program, "unexpected argument '" + std::string(arg) + "' found"));
            }
            // Tests for the '=' and not for a non-empty value, so "--debug=" is refused too, and
            // "--help=x" does not print the help.
            if (has_value) {
                return std::unexpected(usage_error(program, "unexpected value '" + std::string(value) + "' for '--" +
                                                                std::string(name) + "' found; no more were expected"));
            }
            if (name == "help") return std::unexpected(CommandLineExit{0, help_text(program), ""});
            if (auto err = set_debug("--debug")) return std::unexpected(usage_error(program, *err));
            continue;
        }
        // A cluster of short flags, e.g. -d or -dh.
        for (std::size_t k = 1; k < arg.size(); ++k) {
            char c = arg[k];
            // Help takes effect where it stands: "-dh" prints it, while "-dxh" has already failed
            // at the x.
            if (c == 'h') return std::unexpected(CommandLineExit{0, help_text(program), ""});
            if (c != 'd') {
                // A byte above ASCII may start a longer character: show the rest whole.
                std::string shown = "-";
                shown += static_cast<unsigned char>(c) >= 0x80 ? arg.substr(k) : arg.substr(k, 1);
                return std::unexpected(usage_error(program, "unexpected argument '" + shown + "' found"));
            }
            // In "-d=true" k is 1 and the '=' is at 2, so the value starts at k + 2 = 3.
            if (k + 1 < arg.size() && arg[k + 1] == '=') {
                return std::unexpected(usage_error(program, "unexpected value '" + std::string(arg.substr(k + 2)) +
                                                                "' for '-d' found; no more were expected"));
            }
            if (auto err = set_debug("--debug")) return std::unexpected(usage_error(program, *err));
        }
    }
    return args;
}

}  // namespace qmx::gui
