#include "shell/run.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shell/app_context.hpp"
#include "shell/context_thread.hpp"
#include "shell/embedded_page.hpp"
#include "shell/end_signals.hpp"
#include "shell/fatal.hpp"
#include "shell/shell.hpp"
#include "shell/start_settings.hpp"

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
    StartSettings start;
    start.start_store_work();
    return start.finish();
}

void run() {
    StartSettings settings;  // read before any window exists
    auto context = std::make_shared<const AppContext>(build_context_on_own_thread());

    if (!gtk_init_check(nullptr, nullptr)) {
        fatal("error while running the quillmex application: cannot open the display");
    }
    // Only now: GTK has set the locale, and nothing changes it while the
    // store's work runs beside the window's start.
    settings.start_store_work();
    auto queue = MainThreadQueue::create();
    auto window = MainWindow::create(context, queue, WindowOptions{.automation = automation_requested()});
    window->on_destroyed([] { gtk_main_quit(); });
    quit_main_loop_on_end_signals();
    Shell shell(queue, {window});
    window->show();
    // The web process starts meanwhile; the page's commands wait for the
    // event loop, and so come after the setup below.
    window->load_start_page();
    setup_app(shell, settings.finish());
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
