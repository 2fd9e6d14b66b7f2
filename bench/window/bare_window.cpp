// The window benchmarks' yardstick: a bare WebKitGTK window of the same size
// as quillmex's, serving a page of the same file sizes from memory through a
// custom scheme. Its page posts every keydown to native code, which writes one
// byte to a loopback socket (the file sizes come from the build: the page's own); it prints "ready <steady-clock ns>" once the page
// has painted its first frame.
// With --quillmex-page it shows quillmex's own document and style sheet, in
// the look they have connected under a quote stream (splash closed, order bar
// shown), so a memory yardstick holds the same DOM and style rules; its script
// stays a filler of main.js's size.
// With --quillmex-start it shows quillmex's three page files as they are, with
// a bridge stub that answers the page's start-up commands at once, as quillmex
// answers them for the start-up benchmark's settings: both windows then end
// on the same picture.
//   bare_window [--key-port N] [--quillmex-page | --quillmex-start]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

int key_socket = -1;
bool quillmex_page = false;
bool quillmex_start = false;

// What quillmex answers the page at start for the start-up benchmark's
// settings (one market hotkey, no theme, no login, not connected).
constexpr const char* START_COMMAND_STUB = R"JS((function () {
  var answers = {
    get_hotkeys: [{ key: 'Shift+M', action: 'market_buy', quantity: 1, price_offset: null }],
    get_version: '0.9.137 (f9f35c45)',
    get_config: { broker_type: 'dxtrade', base_url: '', username: '', password: '', gateway_address: '',
                  client_id: null, account_id: '', allow_live: false, theme: null },
    get_state: { connected: false, account: null, state: null }
  };
  function invoke(cmd) {
    return Promise.resolve(Object.prototype.hasOwnProperty.call(answers, cmd) ? answers[cmd] : null);
  }
  function listen() { return function () {}; }
  Object.defineProperty(window, 'quillmex', { value: Object.freeze({ invoke: invoke, listen: listen }) });
})();
)JS";

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string frontend_file(const char* name) { return file_text(std::string(QMX_FRONTEND_DIR) + "/" + name); }

std::string filled(std::string text, std::size_t size, const std::string& unit) {
    // Real-looking content up to the size, so parsing costs about the same.
    std::string tail = text.substr(text.find("@@FILL@@") + 8);
    text.resize(text.find("@@FILL@@"));
    std::size_t want = size - tail.size();
    for (int i = 0; text.size() + unit.size() + 8 < want; ++i) {
        std::string n = std::to_string(i);
        std::string u = unit;
        for (std::size_t p; (p = u.find('#')) != std::string::npos;) u.replace(p, 1, n);
        text += u;
    }
    text.append(want - text.size(), ' ');
    return text + tail;
}

std::string index_html() {
    if (quillmex_page || quillmex_start) return frontend_file("index.html");
    return filled(
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><link rel=\"stylesheet\" href=\"styles.css\">"
        "</head><body><div id=\"main\">@@FILL@@</div><script src=\"main.js\"></script></body></html>\n",
        QMX_INDEX_HTML_BYTES, "<div class=\"row r#\"><span>cell #</span><span>--</span></div>\n");
}

// The look of quillmex's page, connected, for --quillmex-page; the document's
// own inline script calls invoke.
constexpr const char* CONNECTED_LOOK =
    "function invoke() { return new Promise(function () {}); }\n"
    "(function () {\n"
    "  var splash = document.getElementById('hotkey-splash');\n"
    "  if (splash) splash.style.display = 'none';\n"
    "  var bar = document.getElementById('order-bar');\n"
    "  if (bar) bar.classList.remove('hidden');\n"
    "  var account = document.getElementById('account-select');\n"
    "  if (account) account.style.display = '';\n"
    "})();\n";

std::string main_js() {
    if (quillmex_start) return file_text(QMX_PAGE_SCRIPT_FILE);
    return filled("'use strict';\n@@FILL@@\n" + std::string(quillmex_page ? CONNECTED_LOOK : "") +
                      "document.addEventListener('keydown', function (e) {\n"
                      "  if (e.key === 'Shift' || e.repeat) return;\n"
                      "  window.webkit.messageHandlers.key.postMessage(e.key);\n"
                      "});\n"
                      "requestAnimationFrame(function () { setTimeout(function () {"
                      " window.webkit.messageHandlers.ready.postMessage('ready'); }, 0); });\n",
                  QMX_MAIN_JS_BYTES,
                  "function f#(a) { var t = document.createElement('td'); t.textContent = a + #; return t; }\n");
}

std::string styles_css() {
    if (quillmex_page || quillmex_start) return frontend_file("styles.css");
    return filled("@@FILL@@\n", QMX_STYLES_CSS_BYTES, ".r# span { padding: 1px 4px; color: var(--c#, #334); }\n");
}

const std::string& file_for(const std::string& path) {
    static const std::string html = index_html(), js = main_js(), css = styles_css(), none;
    if (path == "/index.html") return html;
    if (path == "/main.js") return js;
    if (path == "/styles.css") return css;
    return none;
}

void serve(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    const std::string& body = file_for(path);
    const char* mime = path.ends_with(".js") ? "text/javascript" : path.ends_with(".css") ? "text/css" : "text/html";
    GInputStream* stream = g_memory_input_stream_new_from_data(body.data(), gssize(body.size()), nullptr);
    webkit_uri_scheme_request_finish(request, stream, gint64(body.size()), mime);
    g_object_unref(stream);
}

long long now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void on_key(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
    char byte = 'k';
    if (key_socket >= 0 && write(key_socket, &byte, 1) != 1) std::perror("bare_window: write");
}

void on_ready(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
    std::printf("ready %lld\n", now_ns());
    std::fflush(stdout);
}

int connect_loopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::perror("bare_window: connect");
        std::exit(1);
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quillmex-page") == 0) quillmex_page = true;
        if (std::strcmp(argv[i], "--quillmex-start") == 0) quillmex_start = true;
        if (i + 1 < argc && std::strcmp(argv[i], "--key-port") == 0)
            key_socket = connect_loopback(std::atoi(argv[i + 1]));
    }
    // In memory before the window, as quillmex has its page from the start.
    file_for("/index.html");
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare");
    gtk_window_set_default_size(GTK_WINDOW(window), 1000, 620);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::key", G_CALLBACK(on_key), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "key");
    g_signal_connect(content, "script-message-received::ready", G_CALLBACK(on_ready), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "ready");
    if (quillmex_start) {
        WebKitUserScript* stub = webkit_user_script_new(START_COMMAND_STUB, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, stub);
        webkit_user_script_unref(stub);
    }
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(view, "bare://app/index.html");
    gtk_main();
    return 0;
}
