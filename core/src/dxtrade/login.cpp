#include "dxtrade/login.hpp"

#include <nlohmann/json.hpp>

#include "dxtrade/header_sets.hpp"
#include "dxtrade/http_errors.hpp"

namespace qmx {

std::string scrape_csrf_token(std::string_view page) {
    auto tag = page.find("name=\"csrf\"");
    if (tag == page.npos) return {};
    constexpr std::string_view content = "content=\"";
    auto start = page.find(content, tag);
    if (start == page.npos) return {};
    start += content.size();
    auto end = page.find('"', start);
    if (end == page.npos) return {};
    return std::string(page.substr(start, end - start));
}

Result<std::string> fetch_login_page(const HttpClient& client, std::string_view base_url, CookieJar& jar,
                                     std::optional<std::chrono::milliseconds> stall_timeout) {
    HttpOutcome page = client.send({"GET", std::string(base_url), navigation_headers(), std::nullopt}, stall_timeout);
    if (!page) return fail(http_status_error(std::move(page.error())));
    store_cookies(jar, *page);
    auto text = page->text();
    if (!text) return fail(CoreError::io(text.error()));
    return scrape_csrf_token(*text);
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
    nlohmann::json reply;
    try {
        reply = nlohmann::json::parse(*text);
    } catch (const nlohmann::json::parse_error& e) {
        return fail(CoreError::io(std::string("Failed to read JSON: ") + e.what()));
    }
    static const nlohmann::json::json_pointer successful("/loginInfoTO/successful");
    bool ok = false;
    try {
        ok = reply.contains(successful) && reply.at(successful).is_boolean() && reply.at(successful).get<bool>();
    } catch (const nlohmann::json::exception&) {
        ok = false;
    }
    if (ok) return {};
    std::string printed;
    try {
        printed = reply.dump(2);
    } catch (const nlohmann::json::exception&) {
        printed.clear();
    }
    return fail(CoreError::login("Login failed: " + printed));
}

}  // namespace qmx
