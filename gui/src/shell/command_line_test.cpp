/*
 * Checks parse_command_line by calling it directly and looking at the returned options, or the
 * status and the two texts; no process is started. The tables pair argument lists with the
 * expected outcome. The parse helper puts a fixed program path in front, which is why the usage
 * lines are expected to name "quillmex"; the last test passes its own argv to check how that name
 * is found.
 */
#include "shell/command_line.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qmx::gui {
namespace {

// Takes the list by value, so the program path goes into a copy and the tables stay unchanged.
std::expected<Args, CommandLineExit> parse(std::vector<const char*> args) {
    args.insert(args.begin(), "/usr/bin/quillmex");
    return parse_command_line(args);
}

TEST(CommandLine, AcceptsNothingOrTheDebugFlag) {
    struct Case {
        std::vector<const char*> args;
        bool debug;
    };
    // A "--" with nothing behind it is accepted and changes nothing, before or after other flags
    // are counted.
    const Case cases[] = {{{}, false}, {{"-d"}, true}, {{"--debug"}, true}, {{"--"}, false}, {{"--debug", "--"}, true}};
    for (const Case& c : cases) {
        auto r = parse(c.args);
        ASSERT_TRUE(r) << (c.args.empty() ? "(none)" : c.args[0]) << ": " << r.error().stderr_text;
        EXPECT_EQ(r->debug, c.debug);
    }
}

// Everything else stops the process with status 2 and the usage on stderr.
TEST(CommandLine, RejectsEverythingElseWithStatusTwo) {
    struct Case {
        std::vector<const char*> args;
        const char* error;
    };
    // Several rows fix the order of the checks. "--debug=" has a value although it is empty; "-d"
    // after "--" is no longer an option; "-dx" gets past the d and names only the x; "--bogus" is
    // reported before "--help" is reached. The byte 0xff cannot occur in UTF-8.
    const Case cases[] = {
        {{"--version"}, "error: unexpected argument '--version' found"},
        {{"-V"}, "error: unexpected argument '-V' found"},
        {{"--debug=1"}, "error: unexpected value '1' for '--debug' found"},
        {{"--debug="}, "error: unexpected value '' for '--debug' found"},
        {{"-d=true"}, "error: unexpected value 'true' for '-d' found"},
        {{"config.toml"}, "error: unexpected argument 'config.toml' found"},
        {{"-"}, "error: unexpected argument '-' found"},
        {{"--", "-d"}, "error: unexpected argument '-d' found"},
        {{"-dx"}, "error: unexpected argument '-x' found"},
        {{"-d", "--debug"}, "cannot be used multiple times"},
        {{"--Debug"}, "unexpected argument '--Debug'"},
        {{"\xff"}, "invalid UTF-8"},
        {{"--bogus", "--help"}, "unexpected argument '--bogus'"},
    };
    for (const Case& c : cases) {
        auto r = parse(c.args);
        // Fatal, because error() may only be read when the result holds no value.
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error().status, 2) << c.error;
        EXPECT_TRUE(r.error().stdout_text.empty());
        EXPECT_NE(r.error().stderr_text.find(c.error), std::string::npos) << r.error().stderr_text;
        EXPECT_NE(r.error().stderr_text.find("Usage: quillmex [OPTIONS]"), std::string::npos);
    }
}

TEST(CommandLine, HelpGoesToStdoutWithStatusZero) {
    // "-dh" reaches the help after accepting the d, and "--help --bogus" shows that arguments
    // behind the help are not examined.
    for (auto args : {std::vector<const char*>{"-h"}, {"--help"}, {"-dh"}, {"--help", "--bogus"}}) {
        auto r = parse(args);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().status, 0);
        EXPECT_TRUE(r.error().stderr_text.empty());
        const std::string& help = r.error().stdout_text;
        // Searching backwards from position 0 can match only at the start, so this tests that the
        // help begins with the title line.
        EXPECT_EQ(help.rfind("Brastmoor Trader GUI\n", 0), 0u) << help;
        EXPECT_NE(help.find("-d, --debug  Enable debug logging to stderr"), std::string::npos) << help;
        EXPECT_NE(help.find("-h, --help"), std::string::npos);
        // There is no version option, so the help must not mention one.
        EXPECT_EQ(help.find("version"), std::string::npos);
    }
}

TEST(CommandLine, ProgramNameComesFromTheFirstArgument) {
    // The usage shows only the part after the last slash, "qmx-local".
    const char* argv[] = {"./build/gui/qmx-local", "--nope"};
    auto r = parse_command_line(argv);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().stderr_text.find("Usage: qmx-local [OPTIONS]"), std::string::npos);
    // With an empty argv the loop, which starts at 1, does not run, so the default options come
    // back without an error.
    auto none = parse_command_line(std::span<const char* const>{});
    EXPECT_TRUE(none);
}

}  // namespace
}  // namespace qmx::gui
