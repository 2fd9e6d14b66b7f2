// The one window "main": a GTK window holding the web view that shows the
// embedded page, with the script bridge and the view locked to the page's
// own origin. Main thread only, apart from what goes through the queue.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "kernel/app_handle.hpp"
#include "shell/app_context.hpp"
#include "shell/main_thread_queue.hpp"
#include "shell/page_event_gate.hpp"

namespace qmx::gui {

// Dispatches one invocation; false when the name is no command.
using CommandHandler = std::function<bool(Invocation&)>;

struct WindowOptions {
    // WebDriver may drive the window; only test builds ever set it.
    bool automation = false;
    // The web process in bubblewrap; off only where bwrap cannot start.
    bool sandbox = true;
};

class MainWindow {
public:
    static std::shared_ptr<MainWindow> create(std::shared_ptr<const AppContext> app,
                                              std::shared_ptr<MainThreadQueue> queue, WindowOptions options = {});
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    const std::string& label() const { return app_->window.label; }
    void set_command_handler(CommandHandler handler) { handler_ = std::move(handler); }
    void set_title(const std::string& title);
    void show();
    void load_start_page();
    // Sends one event to the page, or holds it until the page is ready.
    void deliver_event(PageEvent event);
    // Closes the window (the same as the user closing it).
    void close();
    bool is_open() const { return window_ != nullptr; }
    // Called once, when the window is gone.
    void on_destroyed(std::function<void()> fn) { destroyed_ = std::move(fn); }

    GtkWindow* gtk_window() const { return window_ ? GTK_WINDOW(window_) : nullptr; }
    WebKitWebView* web_view() const { return view_; }
    const PageEventGate& event_gate() const { return gate_; }

private:
    MainWindow(std::shared_ptr<const AppContext> app, std::shared_ptr<MainThreadQueue> queue, WindowOptions options);
    void build();
    // In emit order: every delivery travels the same way to the page. The
    // event's notice fires when the page's handler has run.
    void send_to_page(PageEvent& event);

    static gboolean on_invoke(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                              gpointer self);
    static void on_ready(WebKitUserContentManager*, JSCValue*, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);

    std::shared_ptr<const AppContext> app_;
    std::shared_ptr<MainThreadQueue> queue_;
    WindowOptions options_;
    CommandHandler handler_;
    std::function<void()> destroyed_;
    GtkWidget* window_ = nullptr;  // null once destroyed
    WebKitWebView* view_ = nullptr;
    WebKitWebContext* web_context_ = nullptr;
    WebKitUserContentManager* content_manager_ = nullptr;
    PageEventGate gate_;
};

}  // namespace qmx::gui
