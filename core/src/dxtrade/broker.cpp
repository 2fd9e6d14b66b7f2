#include "dxtrade/broker.hpp"

#include "dxtrade/account_switch.hpp"
#include "dxtrade/header_sets.hpp"
#include "dxtrade/http_errors.hpp"

namespace qmx {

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
      cookies_(std::move(f.cookies)),
      account_id_(std::move(f.account_id)) {}

std::optional<std::string> DxTradeBroker::account_id() const {
    std::lock_guard lock(account_mutex_);
    return account_id_;
}

CookieJar DxTradeBroker::cookies() const {
    std::lock_guard lock(cookies_mutex_);
    return cookies_;
}

HeaderPairs DxTradeBroker::default_headers() const {
    std::lock_guard lock(cookies_mutex_);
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

HttpOutcome DxTradeBroker::send(Kind kind, std::string method, const std::string& path_and_query,
                                std::optional<std::string> body, std::string what) const {
    HttpRequest r = request(kind, std::move(method), base_url_ + path_and_query, std::move(body), default_headers(),
                            std::move(what));
    if (kind == Kind::Read) return send_read(r);
    HttpTimeouts t = change_timeouts();
    return agent_.send(r, t.stall, t.total);
}

std::pair<std::optional<std::string>, HeaderPairs> DxTradeBroker::account_and_headers() const {
    std::lock_guard jar(cookies_mutex_);
    std::lock_guard account(account_mutex_);
    return {account_id_, operation_headers()};
}

Result<void> DxTradeBroker::switch_account(const std::string& account_id) {
    std::lock_guard jar(cookies_mutex_);
    std::uint64_t reports_before = [&] {
        std::lock_guard account(account_mutex_);
        return shown_reports_;
    }();
    auto sent = send_account_switch(agent_, base_url_, csrf_token_, account_id, cookies_,
                                    {switch_stall_timeout_, answer_timeout_});
    std::lock_guard account(account_mutex_);
    if (sent && !*sent) {
        account_id_ = account_id;
        switch_unsettled_ = false;
        return {};
    }
    // A refused switch must not redirect later orders to the refused account;
    // one whose outcome is unknown may have happened: what the stream reported
    // meanwhile, and reports from now on, say which account is selected.
    switch_unsettled_ = true;
    if (shown_reports_ != reports_before && shown_account_) account_id_ = shown_account_;
    if (!sent) return fail(std::move(sent.error()));
    return fail(http_status_error(std::move(**sent)));
}

void DxTradeBroker::current_account_shown(const std::string& account_id) {
    std::lock_guard account(account_mutex_);
    shown_account_ = account_id;
    ++shown_reports_;
    if (switch_unsettled_) account_id_ = account_id;
}

}  // namespace qmx
