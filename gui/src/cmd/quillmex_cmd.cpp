// quillmex-cmd: the command layer driven by JSON lines on standard input,
// answering and reporting events as JSON lines on standard output.
#include <csignal>
#include <cstdlib>
#include <iostream>

#include "commands/command_client.hpp"
#include "config/config.hpp"
#include "model/debug_switch.hpp"

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    std::ios::sync_with_stdio(false);
    std::optional<qmx::Config> config;
    if (auto loaded = qmx::load_config())
        config = std::move(*loaded);
    else
        qmx::log_line("[cmd] settings not loaded: " + loaded.error().display());
    auto state = std::make_shared<qmx::gui::GuiState>(std::move(config));
    int rc = qmx::gui::run_command_client(std::cin, std::cout, state);
    std::cout.flush();
    // Event pumps and broker threads may still run; end without racing them.
    std::_Exit(rc);
}
