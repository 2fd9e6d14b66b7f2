// quillmex-cmd: the command layer driven by JSON lines on standard input,
// answering and reporting events as JSON lines on standard output.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

#include "base/debug_switch.hpp"
#include "commands/command_client.hpp"
#include "commands/journal_exit.hpp"
#include "config/config.hpp"
#include "kernel/core_dumps.hpp"

namespace {

constexpr int OUTPUT_PIPE_BYTES = 1 << 20;  // an unprivileged process's limit by default

// One way out at a time; the first to take it ends the process.
std::mutex ending;

sigset_t end_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, s);
    return set;
}

// A signal ends the program as the end of input does: the journal first.
void end_on_signal(std::shared_ptr<qmx::gui::GuiState> state, std::shared_ptr<qmx::gui::LineOutput> output) {
    try {
        sigset_t set = end_signals();
        int received = 0;
        if (sigwait(&set, &received) != 0) return;
        std::lock_guard lock(ending);
        output->close();  // nothing shown that the journal would miss
        qmx::gui::stop_journal_for_exit(*state);
        std::_Exit(0);  // every answer line was flushed as it was written
    } catch (...) {
        qmx::log_line("[cmd] signal thread failed");
    }
}

}  // namespace

int main() {
    // Before the password is in memory, as in the window.
    if (auto off = qmx::gui::keep_secrets_out_of_core_dumps(); !off)
        std::fprintf(stderr, "could not turn core dumps off: %s\n", off.error().c_str());
    std::signal(SIGPIPE, SIG_IGN);
    // Blocked before any thread exists, so every thread inherits it and only
    // the signal thread takes them.
    sigset_t set = end_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::ios::sync_with_stdio(false);
    // A large book's picture is megabytes. In a pipe that holds a megabyte it
    // goes out in a few writes, not one sleep and wake-up per 64 KiB. Where the
    // pipe cannot grow (or the output is no pipe) it is written as before.
    if (const int size = ::fcntl(STDOUT_FILENO, F_GETPIPE_SZ); size > 0 && size < OUTPUT_PIPE_BYTES)
        ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, OUTPUT_PIPE_BYTES);
    // Tied, every read of a request would flush the answers' buffer from the
    // input thread, outside the output's lock.
    std::cin.tie(nullptr);
    std::optional<qmx::Config> config;
    if (auto loaded = qmx::load_config())
        config = std::move(*loaded);
    else
        qmx::log_line("[cmd] settings not loaded: " + loaded.error().display());
    auto state = std::make_shared<qmx::gui::GuiState>(std::move(config));
    // Runs until the process ends; the process never returns from main.
    auto output = std::make_shared<qmx::gui::LineOutput>(std::cout);
    std::thread(end_on_signal, state, output).detach();
    int rc = qmx::gui::run_command_client(std::cin, output, state);
    std::lock_guard lock(ending);
    std::cout.flush();
    // Event pumps and broker threads may still run; end without racing them.
    std::_Exit(rc);
}
