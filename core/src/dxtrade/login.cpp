#include "dxtrade/login.hpp"

#include "dxtrade/answer_limits.hpp"
#include "dxtrade/answer_readers.hpp"
#include "dxtrade/header_sets.hpp"
#include "dxtrade/header_text.hpp"
#include "dxtrade/http_errors.hpp"
#include "json/json_writer.hpp"

namespace qmx {

namespace {

// A JSON string literal takes at most this many bytes per byte of its text
// ("\u001f"), plus its quotes.
constexpr size_t MOST_ESCAPED_BYTES_PER_BYTE = 6;

// The escaped text goes into a buffer that never has to grow, so no
// reallocation leaves an unwiped copy behind.
void append_secret_json_string(SecretText& out, std::string_view s) {
    std::string escaped;
    escaped.reserve(MOST_ESCAPED_BYTES_PER_BYTE * s.size() + 2);
    append_json_string(escaped, s);
    out.append(escaped);
    wipe_secret(escaped);
}

}  // namespace

SecretText login_body(const Credentials& credentials) {
    // Members in ascending key order.
    SecretText body("{\"password\":");
    append_secret_json_string(body, credentials.password.view());
    body.append(",\"username\":");
    append_secret_json_string(body, credentials.username);
    body.push_back('}');
    return body;
}

Result<std::string> fetch_login_page(const HttpClient& client, std::string_view base_url, CookieJar& jar,
                                     HttpTimeouts timeouts) {
    HttpRequest request{"GET", std::string(base_url), navigation_headers(), std::nullopt};
    request.what = "Login page";
    request.body_limit = LOGIN_PAGE_LIMIT;
    HttpOutcome page = client.send(request, timeouts);
    if (!page) return fail(http_status_error(std::move(page.error())));
    store_cookies(jar, *page);
    auto text = page->text();
    if (!text) return fail(CoreError::io(text.error()));
    std::string token = read_login_page(*text);
    // Sent back as X-CSRF-Token on every request: with a control character in
    // it each of them would fail, orders included.
    if (has_control_character(token))
        return fail(CoreError::login("Login failed: the login page's CSRF token holds a control character"));
    return token;
}

Result<void> post_login(const HttpClient& client, std::string_view base_url, const Credentials& credentials,
                        CookieJar& jar, HttpTimeouts timeouts) {
    std::string cookie = cookie_header(jar);
    // The password never goes anywhere else.
    HttpRequest request{"POST", std::string(base_url) + "/api/auth/login",
                        browser_headers(BrowserRequest::Login, {base_url, {}, {}, cookie}), login_body(credentials)};
    request.what = "Login";
    HttpOutcome answer = client.send(request, timeouts);
    if (!answer) return fail(http_status_error(std::move(answer.error())));
    store_cookies(jar, *answer);
    auto text = answer->text();
    if (!text) return fail(CoreError::io(text.error()));
    return read_login_answer(*text);
}

}  // namespace qmx
