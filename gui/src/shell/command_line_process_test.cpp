// The real executable's command line, with no display: help and usage
// errors must end the process before any window is attempted.
#include <gtest/gtest.h>

#include "shell/process_test_support.hpp"

namespace qmx::gui {
namespace {

using namespace std::chrono_literals;

testing::ProcessResult start(std::vector<std::string> args) {
    return testing::run_process(QMX_EXECUTABLE, args, {"DISPLAY", "WAYLAND_DISPLAY", "QUILLMEX_DEBUG"}, {}, 20s);
}

TEST(Executable, HelpExitsZeroWithoutAWindow) {
    auto r = start({"--help"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Enable debug logging to stderr"), std::string::npos);
    EXPECT_EQ(r.err, "");
}

TEST(Executable, UsageErrorsExitTwoWithoutAWindow) {
    for (auto args : {std::vector<std::string>{"--version"}, {"-V"}, {"--debug=1"}, {"extra"}}) {
        auto r = start(args);
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_NE(r.err.find("Usage: quillmex [OPTIONS]"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// Accepted arguments go on to the run step, which needs a display.
TEST(Executable, AcceptedArgumentsReachTheWindowStep) {
    for (auto args : {std::vector<std::string>{}, {"-d"}}) {
        auto r = start(args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("cannot open the display"), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace qmx::gui
