// DxTradeBroker's short-locate requests: issue, accept and decline. Offers and
// their progress arrive over the stream.
#include "base/debug_switch.hpp"
#include "base/utf8.hpp"
#include "dxtrade/broker.hpp"
#include "dxtrade/http_errors.hpp"
#include "dxtrade/session_debug.hpp"
#include "dxtrade/url_text.hpp"

namespace qmx {

// The third argument is unnamed and has no effect on the request. Success means only that the POST
// came back without an error; the answer is not examined for what became of the request.
Result<void> DxTradeBroker::request_short_locate(const std::string& symbol, int64_t quantity, const std::string&) {
    std::string url = base_url_ + "/api/shortlocate/issue?accountId=" + percent_encode(account_id().value_or("")) +
                      "&symbol=" + percent_encode(symbol) + "&quantity=" + std::to_string(quantity);
    session_debug_line("[sls] POST " + url);
    HttpTimeouts t = change_timeouts();
    HttpOutcome outcome = agent_.send(request(Kind::Change, "POST", url, std::string(), default_headers()), t.stall,
                                      t.total);
    if (!outcome) {
        std::string why = failure_reason(outcome.error(), url, LOCATE_CHANGE.where);
        session_debug_line("[sls] issue failed: " + why);
        return fail(CoreError::http("Short locate issue failed: " + why));
    }
    // The body is logged, cut by a limit of 500, and otherwise ignored: text that cannot be read
    // counts as empty and the call still succeeds.
    session_debug_line("[sls] issue response: " + std::string(utf8_prefix(outcome->text().value_or(""), 500)));
    return {};
}

Result<void> DxTradeBroker::accept_short_locate(const std::string& locate_id) {
    // Accept and decline name the id differently in the query, shortLocateOrderId here and
    // locateId there, so each caller passes its own key.
    return answer_locate("/api/shortlocate/accept?accountId=", "&shortLocateOrderId=", locate_id, "accept");
}

Result<void> DxTradeBroker::decline_short_locate(const std::string& locate_id) {
    return answer_locate("/api/shortlocate/decline?accountId=", "&locateId=", locate_id, "decline");
}

// Joins the URL from its pieces as they are, so path must end in "accountId=" and id_key must
// bring its own "&" and "=". Accepting "42" for account "ACC1" gives
// /api/shortlocate/accept?accountId=ACC1&shortLocateOrderId=42. The verb appears only in log lines
// and error text.
Result<void> DxTradeBroker::answer_locate(std::string_view path, std::string_view id_key, const std::string& locate_id,
                                          std::string_view verb) {
    std::string url = base_url_ + std::string(path) + percent_encode(account_id().value_or("")) + std::string(id_key) +
                      percent_encode(locate_id);
    session_debug_line("[sls] POST " + url + " (" + std::string(verb) + ")");
    HttpTimeouts t = change_timeouts();
    HttpOutcome outcome = agent_.send(request(Kind::Change, "POST", url, std::string(), default_headers()), t.stall,
                                      t.total);
    if (outcome) return {};
    std::string why = failure_reason(outcome.error(), url, LOCATE_CHANGE.where);
    session_debug_line("[sls] " + std::string(verb) + " failed: " + why);
    return fail(CoreError::http("Short locate " + std::string(verb) + " failed: " + why));
}

}  // namespace qmx
