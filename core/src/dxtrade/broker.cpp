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
    std::string cookie = cookie_header(cookies_);
    return browser_headers(BrowserRequest::BrokerOperation, {base_url_, csrf_token_, tracking_id_, cookie});
}

HttpOutcome DxTradeBroker::send(std::string method, const std::string& path_and_query,
                                std::optional<std::string> body) const {
    return agent_.send({std::move(method), base_url_ + path_and_query, default_headers(), std::move(body)});
}

Result<void> DxTradeBroker::switch_account(const std::string& account_id) {
    Result<std::optional<HttpFailure>> sent;
    {
        std::lock_guard lock(cookies_mutex_);
        sent = send_account_switch(agent_, base_url_, csrf_token_, account_id, cookies_, switch_stall_timeout_);
    }
    if (!sent) return fail(std::move(sent.error()));
    // A refused switch must not redirect later orders to the refused account.
    if (*sent) return fail(http_status_error(std::move(**sent)));
    std::lock_guard lock(account_mutex_);
    account_id_ = account_id;
    return {};
}

}  // namespace qmx
