/*
 * Sends one account-switch POST and sorts the outcome three ways: an accepted switch gives an
 * empty optional, a refusal with a status gives that failure as a value, and the rest is an error.
 * The jar's cookies go out with the request, and the answer's are stored back on acceptance and on
 * refusal alike, but not after a transport failure or a page.
 */
#include "dxtrade/account_switch.hpp"

#include <string>

#include "base/debug_switch.hpp"
#include "base/try_assign.hpp"
#include "dxtrade/answer_readers.hpp"
#include "dxtrade/header_sets.hpp"
#include "dxtrade/http_errors.hpp"
#include "dxtrade/url_text.hpp"

namespace qmx {

Result<std::optional<HttpFailure>> send_account_switch(const HttpClient& client, std::string_view base_url,
                                                       std::string_view csrf_token, std::string_view account_id,
                                                       CookieJar& jar, HttpTimeouts timeouts) {
    std::string cookie = cookie_header(jar);
    HttpRequest request{
        "POST",
        std::string(base_url) + "/api/accounts/switch?accountId=" + percent_encode(account_id),
        browser_headers(BrowserRequest::AccountSwitch, {base_url, csrf_token, {}, cookie}),
        std::nullopt,
    };
    request.follow_redirects = false;
    request.at_most_once = true;
    HttpOutcome outcome = client.send(request, timeouts.stall, timeouts.total);
    if (outcome) {
        // A page in place of the API's answer: the switch may not have happened.
        QMX_TRY(check_change_answer(*outcome, SWITCH_CHANGE));
        store_cookies(jar, *outcome);
        return std::optional<HttpFailure>();
    }
    // Without a status there may be no answer to read, so this has to return before the
    // dereference below.
    if (!outcome.error().is_status()) return fail(change_error(std::move(outcome.error()), SWITCH_CHANGE));
    const HttpAnswer& refused = *outcome.error().answer;
    store_cookies(jar, refused);
    log_line("[auth] switch_account got " + std::to_string(refused.status) + " for account " + std::string(account_id) +
             ": " + refused.text().value_or(""));
    return std::optional<HttpFailure>(std::move(outcome.error()));
}

Result<void> post_account_switch(const HttpClient& client, std::string_view base_url, std::string_view csrf_token,
                                 std::string_view account_id, CookieJar& jar, HttpTimeouts timeouts) {
    // Passes on errors only: a refusal arrives as a value and is dropped here, so the caller sees
    // success.
    QMX_TRY(send_account_switch(client, base_url, csrf_token, account_id, jar, timeouts));
    return {};
}

}  // namespace qmx
