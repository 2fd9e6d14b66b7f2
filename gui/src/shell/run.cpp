#include "shell/run.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include "config/legacy_login.hpp"
#include "model/debug_switch.hpp"
#include "shell/app_context.hpp"
#include "shell/context_thread.hpp"
#include "shell/embedded_page.hpp"
#include "shell/end_signals.hpp"
#include "shell/fatal.hpp"
#include "shell/shell.hpp"

namespace qmx::gui {
namespace {

// Test builds only: WebDriver drives the window when the test run asks.
bool automation_requested() {
#ifdef QMX_TEST_AUTOMATION
    const char* v = std::getenv("QUILLMEX_TEST_AUTOMATION");
    return v && std::strcmp(v, "1") == 0;
#else
    return false;
#endif
}

AppContext build_context_on_own_thread() {
    std::optional<AppContext> context;
    std::string panic;
    auto outcome = run_on_own_thread(
        "app-context", CONTEXT_THREAD_STACK,
        [&] { context = build_context(embedded_assets(), embedded_script_hashes(), embedded_window_icon()); },
        &panic);
    if (!outcome) fatal("unable to create thread with 8MiB stack: " + outcome.error());
    if (*outcome == ThreadOutcome::Panicked || !context) {
        fatal("creating the application context panicked: " + panic, EXIT_PANIC);
    }
    return std::move(*context);
}

}  // namespace

std::optional<Config> load_start_settings() {
    StartSettings settings;
    return settings.take();
}

StartSettings::StartSettings() {
    auto path = config_path();
    if (!path) return;
    auto config = load_config(*path);
    if (!config) return;
    settings_ = std::move(*config);
    path_ = std::move(*path);
    if (!settings_->broker.username && !settings_->broker.password) return;  // nothing to move
    auto move = [this] {
        try {
            move_legacy_credentials(*settings_, path_);
        } catch (const std::exception& e) {
            log_line(std::string("[shell] moving the login to the credential store failed: ") + e.what());
        } catch (...) {
            log_line("[shell] moving the login to the credential store failed");
        }
    };
    try {
        mover_ = std::thread(move);
    } catch (const std::system_error&) {
        move();  // no thread to spare: the start waits for the move instead
    }
}

StartSettings::~StartSettings() {
    if (mover_.joinable()) mover_.join();
}

std::optional<Config> StartSettings::take() {
    if (mover_.joinable()) mover_.join();
    if (settings_) {
        // Whatever happened to the move, the settings in memory hold no login.
        settings_->broker.username.reset();
        settings_->broker.password.reset();
    }
    return std::exchange(settings_, std::nullopt);
}

void run() {
    StartSettings settings;
    auto context = std::make_shared<const AppContext>(build_context_on_own_thread());

    if (!gtk_init_check(nullptr, nullptr)) {
        fatal("error while running the quillmex application: cannot open the display");
    }
    auto queue = MainThreadQueue::create();
    auto window = MainWindow::create(context, queue, WindowOptions{.automation = automation_requested()});
    window->on_destroyed([] { gtk_main_quit(); });
    quit_main_loop_on_end_signals();
    Shell shell(queue, {window});
    window->show();
    // The page's process starts now; commands are served only from the event
    // loop, so the setup below still comes before the first of them.
    window->load_start_page();
    setup_app(shell, settings.take());
    shell.serve_commands();

    gtk_main();

    queue->close();
    if (shell.state()) stop_journal_for_exit(*shell.state());
    std::fflush(stdout);
    std::fflush(stderr);
    // Worker, pool and session threads are detached: end without running
    // static destructors under them.
    std::_Exit(0);
}

}  // namespace qmx::gui
