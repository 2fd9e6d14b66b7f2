#include "dxtrade/login.hpp"

#include <nlohmann/json.hpp>

#include "dxtrade/answer_readers.hpp"
#include "dxtrade/header_sets.hpp"
#include "dxtrade/header_text.hpp"
#include "dxtrade/http_errors.hpp"

namespace qmx {

Result<std::string> fetch_login_page(const HttpClient& client, std::string_view base_url, CookieJar& jar,
                                     std::optional<std::chrono::milliseconds> stall_timeout) {
    HttpOutcome page = client.send({"GET", std::string(base_url), navigation_headers(), std::nullopt}, stall_timeout);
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
                        CookieJar& jar, std::optional<std::chrono::milliseconds> stall_timeout) {
    std::string cookie = cookie_header(jar);
    // Members in ascending key order; the password never goes anywhere else.
    nlohmann::json body = {{"password", credentials.password}, {"username", credentials.username}};
    HttpOutcome answer = client.send({"POST", std::string(base_url) + "/api/auth/login",
                                      browser_headers(BrowserRequest::Login, {base_url, {}, {}, cookie}),
                                      body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)},
                                     stall_timeout);
    if (!answer) return fail(http_status_error(std::move(answer.error())));
    store_cookies(jar, *answer);
    auto text = answer->text();
    if (!text) return fail(CoreError::io(text.error()));
    return read_login_answer(*text);
}

}  // namespace qmx
