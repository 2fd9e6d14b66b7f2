/*
 * Holds the session's selected account and cookie jar, and builds and sends requests from them. A
 * switch holds the jar for its whole request, so header building waits behind it. The account has
 * its own lock, held only briefly, so stream reports can arrive while a switch is waiting. After a
 * failed switch those reports choose the account, and account_and_headers posts the switch again
 * if the jar's cookies still select another one.
 */
#include "dxtrade/broker.hpp"

#include "base/debug_switch.hpp"
#include "dxtrade/account_switch.hpp"
#include "dxtrade/header_sets.hpp"
#include "dxtrade/http_errors.hpp"

namespace qmx {

// jar_account_ copies the member account_id_, since f.account_id has been moved from by then; this
// relies on account_id_ being declared first.
DxTradeBroker::DxTradeBroker(DxTradeSessionFields f)
    : base_url_(std::move(f.base_url)),
      csrf_token_(std::move(f.csrf_token)),
      tracking_id_(std::move(f.tracking_id)),
      default_stock_route_(std::move(f.default_stock_route)),
      agent_(std::move(f.agent)),
      allow_live_(f.allow_live),
      switch_stall_timeout_(f.switch_stall_timeout),
      pre_check_timeout_(f.pre_check_timeout),
      answer_timeout_(f.answer_timeout),
      read_timeouts_(f.read_timeouts),
      on_jar_wait_(std::move(f.on_jar_wait)),
      cookies_(std::move(f.cookies)),
      account_id_(std::move(f.account_id)),
      jar_account_(account_id_) {}

std::optional<std::string> DxTradeBroker::account_id() const {
    std::lock_guard lock(account_mutex_);
    return account_id_;
}

CookieJar DxTradeBroker::cookies() const {
    auto jar = lock_jar();
    return cookies_;
}

// Tries the lock first so that on_jar_wait_ runs only when the caller really has to wait, and
// before it blocks.
std::unique_lock<std::mutex> DxTradeBroker::lock_jar() const {
    std::unique_lock jar(cookies_mutex_, std::try_to_lock);
    if (!jar.owns_lock()) {
        if (on_jar_wait_) on_jar_wait_();
        jar.lock();
    }
    return jar;
}

HeaderPairs DxTradeBroker::default_headers() const {
    auto jar = lock_jar();
    return operation_headers();
}

HeaderPairs DxTradeBroker::operation_headers() const {
    std::string cookie = cookie_header(cookies_);
    return browser_headers(BrowserRequest::BrokerOperation, {base_url_, csrf_token_, tracking_id_, cookie});
}

HttpRequest DxTradeBroker::request(Kind kind, std::string method, std::string url, std::optional<std::string> body,
                                   HeaderPairs headers, std::string what) const {
    HttpRequest r{std::move(method), std::move(url), std::move(headers), std::move(body)};
    r.follow_redirects = false;
    r.at_most_once = kind == Kind::Change;
    r.what = std::move(what);
    return r;
}

// default_headers() takes the jar lock and drops it before the request goes out, so a slow answer
// does not block other requests. Don't call this with cookies_mutex_ held: the mutex is not
// recursive.
HttpOutcome DxTradeBroker::send(Kind kind, std::string method, const std::string& path_and_query,
                                std::optional<std::string> body, std::string what) const {
    HttpRequest r = request(kind, std::move(method), base_url_ + path_and_query, std::move(body), default_headers(),
                            std::move(what));
    if (kind == Kind::Read) return send_read(r);
    HttpTimeouts t = change_timeouts();
    return agent_.send(r, t.stall, t.total);
}

Result<std::pair<std::optional<std::string>, HeaderPairs>> DxTradeBroker::account_and_headers() {
    auto jar = lock_jar();
    std::optional<std::string> repost;
    {
        std::lock_guard account(account_mutex_);
        // Example: the jar selects ACC1, a switch to ACC2 times out and the stream then shows
        // ACC2. The two differ, so the switch is posted again; had the stream shown ACC1, nothing
        // would need posting.
        if (account_id_ && account_id_ != jar_account_) {
            if (!repost_allowed_)
                return fail(repost_failure_.value_or(CoreError::http("Account switch outcome unknown")));
            // Cleared before the request, so if it fails, later calls get the stored failure at
            // once until another report sets the flag.
            repost_allowed_ = false;
            repost = account_id_;
        }
    }
    if (repost) {
        // The server has this account selected, as its stream said, but the
        // answer that would have set its cookies was lost: ask once more, so
        // the cookies select the account the payload names.
        log_line("[order] posting the account switch to " + *repost + " again before the order");
        auto sent = send_account_switch(agent_, base_url_, csrf_token_, *repost, cookies_,
                                        {switch_stall_timeout_, answer_timeout_});
        std::lock_guard account(account_mutex_);
        if (!sent || *sent) {
            repost_failure_ = !sent ? std::move(sent.error()) : http_status_error(std::move(**sent));
            return fail(*repost_failure_);
        }
        settle(*repost);
    }
    // The jar is still held here, so no switch can come between reading the account and building
    // its Cookie.
    std::lock_guard account(account_mutex_);
    return std::pair{account_id_, operation_headers()};
}

void DxTradeBroker::settle(const std::string& account_id) {
    account_id_ = account_id;
    jar_account_ = account_id;
    switch_unsettled_ = false;
    repost_allowed_ = false;
    repost_failure_.reset();
}

Result<void> DxTradeBroker::switch_account(const std::string& account_id) {
    auto jar = lock_jar();
    // Counting reports shows whether one came during the request, even if it named the same
    // account as before. With 4 before and 5 after, a failed switch adopts shown_account_; with 4
    // and 4 the old account stays.
    std::uint64_t reports_before = [&] {
        std::lock_guard account(account_mutex_);
        return shown_reports_;
    }();
    auto sent = send_account_switch(agent_, base_url_, csrf_token_, account_id, cookies_,
                                    {switch_stall_timeout_, answer_timeout_});
    std::lock_guard account(account_mutex_);
    // An empty optional means the switch was accepted; a filled one carries the refusing response,
    // and an error means no usable answer.
    if (sent && !*sent) {
        settle(account_id);
        return {};
    }
    // A refused switch must not redirect later orders to the refused account;
    // one whose outcome is unknown may have happened: what the stream reported
    // meanwhile, and reports from now on, say which account is selected.
    switch_unsettled_ = true;
    if (shown_reports_ != reports_before && shown_account_) {
        account_id_ = shown_account_;
        repost_allowed_ = true;
    }
    if (!sent) return fail(std::move(sent.error()));
    return fail(http_status_error(std::move(**sent)));
}

void DxTradeBroker::current_account_shown(const std::string& account_id) {
    std::lock_guard account(account_mutex_);
    shown_account_ = account_id;
    ++shown_reports_;
    // While no switch has failed, a report is only recorded; switch_account reads it if its own
    // request then fails.
    if (!switch_unsettled_) return;
    account_id_ = account_id;
    repost_allowed_ = true;
}

}  // namespace qmx
