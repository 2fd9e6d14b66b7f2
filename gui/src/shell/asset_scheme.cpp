/*
 * Answers WebKit's requests for the page's URI scheme out of the embedded table.
 * register_page_scheme installs serve as the callback, together with a shared_ptr that keeps the
 * context alive as long as WebKit may call it. For each request serve checks the origin, finds the
 * file, decodes it and sends it with its headers; a failure at one of these steps ends in refuse,
 * which completes the request with an error instead.
 */
#include "shell/asset_scheme.hpp"

#include <libsoup/soup.h>

#include <string>

#include "base/debug_switch.hpp"
#include "shell/asset_table.hpp"

namespace qmx::gui {
namespace {

std::string page_prefix() { return std::string(PAGE_ORIGIN) + "/"; }

void refuse(WebKitURISchemeRequest* request, const std::string& why) {
    // The literal form takes the text as it is, so a percent sign in a requested path is not read
    // as a format directive.
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
    const AppContext& app = **static_cast<std::shared_ptr<const AppContext>*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!uri || !is_page_uri(uri)) return refuse(request, "not the page's origin");
    std::string_view path = webkit_uri_scheme_request_get_path(request);
    const EmbeddedAsset* asset = find_asset(app.assets, path);
    if (!asset) return refuse(request, "no such file: " + std::string(path));
    auto bytes = decode_asset(*asset);
    if (!bytes) {
        log_line("[shell] cannot decode " + std::string(path) + ": " + bytes.error());
        return refuse(request, "cannot decode " + std::string(path));
    }

    // The decoded bytes move into a heap string that the GBytes then owns: its free function
    // deletes the string when the last reference goes, so the body is not copied again.
    auto* owned = new std::string(std::move(*bytes));
    GBytes* body = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    gint64 length = static_cast<gint64>(g_bytes_get_size(body));
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    // The stream holds its own reference to the bytes, so this one can go; the length had to be
    // read before.
    g_bytes_unref(body);

    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    std::string mime(asset->mime);
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", (mime + "; charset=utf-8").c_str());
    std::string policy = policy_for_path(app, path);
    // An empty policy means no header at all, which is the case for paths other than the start
    // page.
    if (!policy.empty()) soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

}  // namespace

bool is_page_uri(std::string_view uri) { return uri.starts_with(page_prefix()); }

void register_page_scheme(WebKitWebContext* web_context, std::shared_ptr<const AppContext> app) {
    std::string scheme(PAGE_SCHEME);
    // WebKit keeps a plain pointer as user data, so the shared_ptr itself is put on the heap; the
    // last argument deletes it when the registration is dropped.
    webkit_web_context_register_uri_scheme(
        web_context, scheme.c_str(), serve, new std::shared_ptr<const AppContext>(std::move(app)),
        [](gpointer p) { delete static_cast<std::shared_ptr<const AppContext>*>(p); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
}

}  // namespace qmx::gui
