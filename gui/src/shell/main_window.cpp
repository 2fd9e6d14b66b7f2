/*
 * Builds the GTK window around a WebKit view and connects the page's script to the program. Calls
 * from the page arrive in on_invoke, are checked and go to the command handler, with answers
 * travelling back through a ScriptReply. Events go the other way: deliver_event passes them
 * through the gate, which holds them until on_ready reports a listening page. The load signals and
 * load_start_page keep that gate in step with the document. Once the window is destroyed its
 * pointers are null, and the public methods that act on it do nothing.
 */
#include "shell/main_window.hpp"

#include <nlohmann/json.hpp>

#include <string>

#include "base/debug_switch.hpp"
#include "json/json_text.hpp"
#include "kernel/gui_debug.hpp"
#include "shell/asset_scheme.hpp"
#include "shell/bridge_script.hpp"
#include "shell/script_reply.hpp"
#include "shell/view_lockdown.hpp"

namespace qmx::gui {
namespace {

// Through the string's JSON text: a plain conversion ends the text at a
// lone surrogate, so a known name followed by one would run that command.
ScriptText take_string(JSCValue* object, const char* property) {
    // The getter returns a reference of our own, released below. An absent property comes back as
    // undefined, fails the string test and leaves `out` as constructed.
    JSCValue* v = jsc_value_object_get_property(object, property);
    ScriptText out;
    if (v && jsc_value_is_string(v)) {
        char* json = jsc_value_to_json(v, 0);
        out = json ? script_text_from_json(json) : ScriptText{"", false};
        g_free(json);
    }
    if (v) g_object_unref(v);
    return out;
}

// The text {"a":1} passes; [1], null and text that does not parse are refused.
bool is_json_object(const std::string& text) {
    auto v = parse_json_text(text);
    return v && v->is_object();
}

}  // namespace

std::shared_ptr<MainWindow> MainWindow::create(std::shared_ptr<const AppContext> app,
                                               std::shared_ptr<MainThreadQueue> queue, WindowOptions options) {
    // The constructor is private, so make_shared cannot reach it. The object is owned before
    // build() runs, so a throw there still runs the destructor.
    std::shared_ptr<MainWindow> w(new MainWindow(std::move(app), std::move(queue), options));
    w->build();
    return w;
}

MainWindow::MainWindow(std::shared_ptr<const AppContext> app, std::shared_ptr<MainThreadQueue> queue,
                       WindowOptions options)
    : app_(std::move(app)), queue_(std::move(queue)), options_(options) {}

MainWindow::~MainWindow() {
    if (window_) {
        // Disconnecting first keeps on_destroy, and with it the caller's callback, from running on
        // an object already being destroyed. After a normal close window_ is null and this block
        // is skipped.
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(window_);
    }
    // The manager and the context are held by references of our own, separate from the window's,
    // so they are released here even when the window went earlier.
    if (content_manager_) {
        g_signal_handlers_disconnect_by_data(content_manager_, this);
        g_object_unref(content_manager_);
    }
    if (web_context_) {
        g_signal_handlers_disconnect_by_data(web_context_, this);
        g_object_unref(web_context_);
    }
}

void MainWindow::build() {
    const WindowSpec& spec = app_->window;
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), spec.width, spec.height);
    GdkGeometry hints{};
    hints.min_width = spec.min_width;
    hints.min_height = spec.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(GTK_WINDOW(window_), spec.resizable);
    if (!app_->icon_rgba.empty()) {
        // The pixbuf borrows the pixels and has no destroy callback, so the bytes must stay valid
        // while GTK uses the icon. A row is four bytes per pixel: a side of 256 gives 1024.
        GdkPixbuf* icon = gdk_pixbuf_new_from_data(app_->icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, ICON_SIDE,
                                                   ICON_SIDE, ICON_SIDE * 4, nullptr, nullptr);
        gtk_window_set_icon(GTK_WINDOW(window_), icon);
        g_object_unref(icon);
    }
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

    // Ephemeral: the page keeps nothing, so the view writes no cache or profile.
    web_context_ = webkit_web_context_new_ephemeral();
    webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // The web process runs in WebKit's bubblewrap sandbox: script that got
    // into the page reaches none of the user's files, nor the network.
    webkit_web_context_set_sandbox_enabled(web_context_, options_.sandbox ? TRUE : FALSE);
    if (options_.automation) {
        webkit_web_context_set_automation_allowed(web_context_, TRUE);
        g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
    }
    register_page_scheme(web_context_, app_);

    content_manager_ = webkit_user_content_manager_new();
    // Injected at document start so the bridge is in place before the page's own scripts run, and
    // in the top frame only, so embedded frames do not get it.
    WebKitUserScript* script = webkit_user_script_new(app_->bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_manager_, script);
    webkit_user_script_unref(script);
    // The part after "::" limits the signal to one channel. Connecting before registering the
    // channel leaves no moment when a message could arrive without a listener.
    g_signal_connect(content_manager_, (std::string("script-message-with-reply-received::") + INVOKE_CHANNEL).c_str(),
                     G_CALLBACK(on_invoke), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_manager_, INVOKE_CHANNEL, nullptr);
    g_signal_connect(content_manager_, (std::string("script-message-received::") + READY_CHANNEL).c_str(),
                     G_CALLBACK(on_ready), this);
    webkit_user_content_manager_register_script_message_handler(content_manager_, READY_CHANNEL);

    // The context and the content manager can be given to a view only at construction, so the
    // scheme, the script and the channels are set up before this point.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                         content_manager_, "is-controlled-by-automation",
                                         options_.automation ? TRUE : FALSE, nullptr));
    lock_down_web_view(view_);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
    if (gui_debug_enabled()) {
        webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view_), TRUE);
    }
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    // A script's window.close() destroys the GTK window; the swapped form passes window_ as the
    // first argument. The teardown then goes through on_destroy.
    g_signal_connect_swapped(view_, "close", G_CALLBACK(gtk_widget_destroy), window_);
    // The container takes over the view's floating reference, so view_ is a borrowed pointer that
    // on_destroy must clear.
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
}

void MainWindow::set_title(const std::string& title) {
    if (window_) gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
}

void MainWindow::show() {
    if (window_) gtk_widget_show_all(window_);
}

void MainWindow::load_start_page() {
    if (!view_) return;
    // Hold events from now: the load's own start is reported only later, and
    // anything sent meanwhile would reach the document being replaced.
    gate_.load_started();
    webkit_web_view_load_uri(view_, (std::string(PAGE_ORIGIN) + std::string(START_PATH)).c_str());
}

void MainWindow::deliver_event(PageEvent event) {
    if (!view_) return;
    // Once the page is ready the gate hands the event straight back; otherwise it keeps it for
    // on_ready to send.
    if (auto now = gate_.offer(std::move(event))) send_to_page(*now);
}

void MainWindow::close() {
    // Only requests the close; window_ stays set until the destroy signal reaches on_destroy.
    if (window_) gtk_window_close(GTK_WINDOW(window_));
}

void MainWindow::send_to_page(PageEvent& event) {
    // The call only borrows the arguments.
    GVariant* args = g_variant_ref_sink(event_delivery_arguments(event.name, event.payload_json));
    // On the heap because the call finishes after this function returns; the completion callback
    // deletes it. The event's own notice is left moved-from, so an event can be sent only once.
    auto* taken = new DeliveryNotice(std::move(event.taken));
    webkit_web_view_call_async_javascript_function(
        view_, EVENT_DELIVERY_BODY.data(), static_cast<gssize>(EVENT_DELIVERY_BODY.size()), args, nullptr, nullptr,
        nullptr,
        [](GObject* view, GAsyncResult* result, gpointer notice) {
            // Finished, thrown or cut off by a new load: either way the page is done with it.
            GError* error = nullptr;
            // The finish call collects either a value or an error; whichever comes is released
            // unread.
            if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result,
                                                                                        &error))
                g_object_unref(value);
            if (error) g_error_free(error);
            delete static_cast<DeliveryNotice*>(notice);
        },
        taken);
    g_variant_unref(args);
}

// Returns TRUE on every path, which tells WebKit that the message is handled; the reply itself may
// follow later.
gboolean MainWindow::on_invoke(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer self) {
    auto* w = static_cast<MainWindow*>(self);
    if (!jsc_value_is_object(message)) {
        webkit_script_message_reply_return_error_message(reply, "invalid invocation");
        return TRUE;
    }
    ScriptText name = take_string(message, "cmd");
    ScriptText args_text = take_string(message, "args");
    std::string command = std::move(name.text);
    std::string args = std::move(args_text.text);
    // Created before the remaining checks so that refusals and handler results leave through the
    // same object.
    auto state = std::make_shared<ScriptReply>(w->queue_, reply, jsc_value_get_context(message), command);
    // An incomplete name is refused before the handler sees it, because the part that survived
    // could match a real command.
    if (!name.complete) {
        state->answer(std::unexpected("Command " + command + " not found"));
        return TRUE;
    }
    // The arguments arrive as JSON text inside the message. They are parsed here only to check
    // their shape; the handler receives the text.
    if (!args_text.complete || !is_json_object(args)) {
        state->answer(std::unexpected("invalid args for command `" + command + "`: arguments must be a JSON object"));
        return TRUE;
    }
    // `command` is not moved, since the error messages below still use it.
    Invocation invocation{command, std::move(args), reply_function(state)};
    bool handled = false;
    try {
        // With no handler set this is false and the page gets the same "not found" as for an
        // unknown name. A std::exception becomes a failed reply instead of unwinding into WebKit's
        // C code.
        handled = w->handler_ && w->handler_(invocation);
    } catch (const std::exception& e) {
        log_line("[shell] command " + command + " failed to start: " + e.what());
        state->answer(std::unexpected("Command " + command + " failed to start"));
        return TRUE;
    }
    if (!handled) state->answer(std::unexpected("Command " + command + " not found"));
    return TRUE;
}

void MainWindow::on_ready(WebKitUserContentManager*, JSCValue*, gpointer self) {
    auto* w = static_cast<MainWindow*>(self);
    // A ready that does not belong to the committed document yields an empty list, so nothing is
    // sent.
    for (PageEvent& e : w->gate_.page_ready()) w->send_to_page(e);
}

void MainWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* w = static_cast<MainWindow*>(self);
    // After load_start_page() the gate is already loading and this changes nothing; for a load
    // begun any other way it is the first notice. Redirect and finish events leave the gate alone.
    if (event == WEBKIT_LOAD_STARTED) w->gate_.load_started();
    if (event == WEBKIT_LOAD_COMMITTED) w->gate_.load_committed();
}

gboolean MainWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
    log_line(std::string("[shell] page load failed: ") + (uri ? uri : "") + ": " + (error ? error->message : ""));
    // FALSE lets WebKit carry on with its own handling of the failure.
    return FALSE;
}

void MainWindow::on_destroy(GtkWidget*, gpointer self) {
    auto* w = static_cast<MainWindow*>(self);
    // Cleared before the callback runs, so is_open() is already false inside it.
    w->window_ = nullptr;
    w->view_ = nullptr;
    // Moved into a local, and `w` is not touched after the call, so the callback does not depend
    // on the member it came from.
    if (auto fn = std::move(w->destroyed_)) fn();
}

void MainWindow::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, PRODUCT_NAME.data());
    webkit_application_info_set_version(info, 0, 9, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer s) -> WebKitWebView* {
                         // The driver's request for a view is met with the existing one, which was
                         // constructed as controlled by automation.
                         return static_cast<MainWindow*>(s)->view_;
                     }),
                     self);
}

void MainWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
    // A termination asked for through the API is deliberate and must not trigger a reload.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    auto* w = static_cast<MainWindow*>(self);
    log_line("[shell] the page's process ended (reason " + std::to_string(int(reason)) + "); reloading the page");
    // Also puts the gate back to loading, so events emitted from here on wait for the new
    // document.
    w->load_start_page();
}

}  // namespace qmx::gui
