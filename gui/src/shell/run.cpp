#include "shell/run.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/credential_store.hpp"
#include "kernel/runtime.hpp"
#include "shell/app_context.hpp"
#include "shell/context_thread.hpp"
#include "shell/embedded_page.hpp"
#include "shell/end_signals.hpp"
#include "shell/fatal.hpp"
#include "shell/shell.hpp"
#include "shell/start_settings.hpp"
#include "shell/web_sandbox.hpp"

namespace qmx::gui {
namespace {

AppContext build_context_on_own_thread() {
    std::optional<AppContext> context;
    std::string panic;
    auto outcome = run_on_own_thread(
        "app-context", CONTEXT_THREAD_STACK,
        [&] { context = build_context(embedded_assets(), embedded_script_hashes(), embedded_window_icon()); }, &panic);
    if (!outcome) fatal("unable to create thread with 8MiB stack: " + outcome.error());
    if (*outcome == ThreadOutcome::Panicked || !context) {
        fatal("creating the application context panicked: " + panic, EXIT_PANIC);
    }
    return std::move(*context);
}

// Opens the way to the credential store once the event loop runs, on the
// blocking pool, so the page's first settings read finds it ready; nothing
// waits for it, so a store that never answers holds nothing but that thread
// (and that for a bounded time). Only settings that sign in from the store
// get this: without them nothing here reaches it.
void open_store_once_running() {
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer) -> gboolean {
            (void)Runtime::shared().run_blocking([] { current_credential_store()->open(); });
            return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
}

}  // namespace

bool automation_requested() {
#ifdef QMX_TEST_AUTOMATION
    const char* v = std::getenv("QUILLMEX_TEST_AUTOMATION");
    return v && std::strcmp(v, "1") == 0;
#else
    return false;
#endif
}

std::optional<Config> load_start_settings() {
    StartSettings start;
    start.start_store_work();
    return start.finish();
}

void run() {
    SandboxTrial sandbox_trial;  // runs beside the start until the window needs its answer
    StartSettings settings;      // read before any window exists
    auto context = std::make_shared<const AppContext>(build_context_on_own_thread());

    if (!gtk_init_check(nullptr, nullptr)) {
        fatal("error while running the quillmex application: cannot open the display");
    }
    // Only now: GTK has set the locale, and nothing changes it while the
    // store's work runs beside the window's start.
    settings.start_store_work();
    auto queue = MainThreadQueue::create();
    auto window = MainWindow::create(
        context, queue,
        WindowOptions{.automation = automation_requested(), .sandbox = web_sandbox_usable(sandbox_trial)});
    window->on_destroyed([] { gtk_main_quit(); });
    quit_main_loop_on_end_signals();
    Shell shell(queue, {window});
    window->show();
    // The web process starts meanwhile; the page's commands wait for the
    // event loop, and so come after the setup below.
    window->load_start_page();
    // The commands that need the moved login wait for it; the window does not.
    auto held = settings.hand_over();
    if (held && held->broker.broker_type == BrokerType::Dxtrade) open_store_once_running();
    setup_app(shell, std::move(held), settings.store_work());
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
