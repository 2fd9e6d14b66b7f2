// quillmex: parses the command line, turns debug logging on when asked, and
// hands the process to the desktop application.
#include <glib.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "kernel/core_dumps.hpp"
#include "shell/command_line.hpp"
#include "shell/fatal.hpp"
#include "shell/renderer_environment.hpp"
#include "shell/run.hpp"

int main(int argc, char** argv) {
    using namespace qmx::gui;
    // Before anything secret is in memory. Lowering one's own limits does not
    // fail in practice; should it, the start goes on and says so.
    if (auto off = keep_secrets_out_of_core_dumps(); !off)
        std::fprintf(stderr, "could not turn core dumps off: %s\n", off.error().c_str());
    auto args = parse_command_line(std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
    if (!args) {
        std::fputs(args.error().stdout_text.c_str(), stdout);
        std::fputs(args.error().stderr_text.c_str(), stderr);
        return args.error().status;
    }
    // Before any thread exists and before any debug switch is read.
    if (args->debug && setenv("QUILLMEX_DEBUG", "1", 1) != 0) {
        int err = errno;
        fatal("failed to set the environment variable QUILLMEX_DEBUG to 1: " + std::string(std::strerror(err)));
    }
    keep_renderer_caches_off_disk();
    keep_page_heap_collected_whole();
    keep_remote_inspector_closed(automation_requested());
    std::signal(SIGPIPE, SIG_IGN);
    g_set_prgname("quillmex");
    run();
}
