/*
 * Ties a WebKit view to the app's own pages by answering the signals WebKit sends before it acts.
 * lock_down_web_view switches off risky settings and then connects one handler to each signal, so
 * WebKit calls the handlers later, as things happen in the page. They share no state, which is why
 * their user data is null. From the gboolean handlers, TRUE means the matter is settled here and
 * FALSE hands it back to WebKit.
 */
#include "shell/view_lockdown.hpp"

#include <string>

#include "base/debug_switch.hpp"
#include "shell/asset_scheme.hpp"

namespace qmx::gui {
namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            // A request without a URI is refused like a foreign one, and the log then shows
            // "(none)" because a null pointer must not be appended to a std::string.
            if (uri && is_page_uri(uri)) {
                webkit_policy_decision_use(decision);
            } else {
                // A dropped file or a link would otherwise get the bridge.
                log_line(std::string("[shell] navigation refused: ") + (uri ? uri : "(none)"));
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: webkit_policy_decision_ignore(decision); return TRUE;
        // Response decisions stay with WebKit's default handling, which the page's own loads go
        // through.
        default: return FALSE;
    }
}

// Null tells WebKit that no view was made for the request, so window.open answers null to the
// page.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
}

// A list of what may stay: an action not named here, a separator or a custom entry included,
// counts as not editing and is removed.
bool is_editing_action(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
        case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
        case WEBKIT_CONTEXT_MENU_ACTION_UNICODE: return true;
        default: return false;
    }
}

// Keeps only the editing entries: reload, back, inspect and "open in new
// window" have no place in a locked-down page.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    // Removing an entry changes the menu's own list, so the loop walks a copy. The copy is
    // shallow: g_list_free frees its links and leaves the items alone.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    bool any = false;
    for (GList* l = items; l; l = l->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
        if (is_editing_action(webkit_context_menu_item_get_stock_action(item))) {
            any = true;
        } else {
            webkit_context_menu_remove(menu, item);
        }
    }
    g_list_free(items);
    // With Copy and Reload, Copy stays and the menu opens; with Back and Reload alone, nothing is
    // left and the menu is suppressed.
    return any ? FALSE : TRUE;  // TRUE: no menu at all
}

}  // namespace

void lock_down_web_view(WebKitWebView* view) {
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_modal_dialogs(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace qmx::gui
