// DxTradeBroker: the session record of a logged-in DXtrade session and the
// Broker operations over its REST interface.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dxtrade/cookie_jar.hpp"
#include "dxtrade/http_client.hpp"
#include "dxtrade/request_id.hpp"
#include "model/broker.hpp"

namespace qmx {

struct DxTradeSessionFields {
    std::string base_url;  // no trailing "/"
    std::string csrf_token;
    std::string tracking_id;
    std::optional<std::string> default_stock_route;
    HttpClient agent;
    CookieJar cookies;
    std::optional<std::string> account_id;
    bool allow_live = false;
    // How long an account switch may go without a byte from the server: the
    // switch holds the cookie jar, so every other request waits behind it.
    std::optional<std::chrono::milliseconds> switch_stall_timeout;
    // How long the pre-check may take: it only informs.
    std::optional<std::chrono::milliseconds> pre_check_timeout;
    // How long a request that changes something waits for its answer.
    std::chrono::milliseconds answer_timeout{15'000};
    // The bounds of every read: a stall limit and a bound in all.
    HttpTimeouts read_timeouts{std::chrono::milliseconds(10'000), std::chrono::milliseconds(20'000)};
    // Runs when an operation finds the jar held (by a switch) and is about
    // to wait for it; tests hold the switch's answer until then.
    std::function<void()> on_jar_wait{};
};

class DxTradeBroker final : public Broker {
public:
    explicit DxTradeBroker(DxTradeSessionFields fields);

    const std::string& base_url() const { return base_url_; }
    const std::string& csrf_token() const { return csrf_token_; }
    const std::string& tracking_id() const { return tracking_id_; }
    const std::optional<std::string>& default_stock_route() const { return default_stock_route_; }
    bool allow_live() const { return allow_live_; }
    std::optional<std::string> account_id() const;
    CookieJar cookies() const;

    // The 16 browser headers of a broker operation, with one consistent Cookie.
    HeaderPairs default_headers() const;

    Result<std::string> place_order(const OrderTicket& order) override;
    Result<std::string> cancel_order(const std::string& account_id, const std::string& order_id) override;
    Result<std::string> close_position(const std::string& position_code, const std::string& symbol) override;
    Result<std::vector<SymbolMatch>> search_symbol(const std::string& query) override;
    Result<Instrument> get_instrument_info(const std::string& symbol) override;
    Result<void> switch_account(const std::string& account_id) override;
    Result<void> subscribe_quotes(const std::vector<std::string>& symbols) override;
    Result<std::vector<Position>> get_positions() override { return std::vector<Position>{}; }
    Result<std::vector<Order>> get_orders() override { return std::vector<Order>{}; }
    std::string_view broker_name() const override { return "dxtrade"; }
    Result<void> request_order_history(int64_t from, int64_t to) override;
    Result<void> request_short_locate(const std::string& symbol, int64_t quantity,
                                      const std::string& destination) override;
    Result<void> accept_short_locate(const std::string& locate_id) override;
    Result<void> decline_short_locate(const std::string& locate_id) override;
    // The stream ends with its reader; nothing to do here.
    void disconnect() override {}
    // Once a switch has failed, only the server knows which account it has
    // selected; from then on its stream's word, which the page shows, is the
    // account orders go to, until a switch is answered.
    void current_account_shown(const std::string& account_id) override;

private:
    // The selected account and the headers of a request for it, taken together
    // so that the payload and the Cookie speak of one account. When the
    // stream confirmed an account the jar's cookies do not select, the switch
    // to it is posted once more first; without its answer nothing is sent.
    Result<std::pair<std::optional<std::string>, HeaderPairs>> account_and_headers();
    // cookies_mutex_, after on_jar_wait_ when a switch holds it.
    std::unique_lock<std::mutex> lock_jar() const;
    // An answered switch to account_id: the account and the jar agree on it.
    // Call with account_mutex_ held.
    void settle(const std::string& account_id);
    // default_headers() for a caller that holds cookies_mutex_.
    HeaderPairs operation_headers() const;

    // A request with default_headers() to base_url + path_and_query, redirects
    // not followed. `change`: sent at most once, its answer awaited for at most
    // answer_timeout_.
    // A read is bounded by read_timeouts_ and named by `what` in its time-out text.
    enum class Kind { Read, Change };
    HttpRequest request(Kind kind, std::string method, std::string url, std::optional<std::string> body,
                        HeaderPairs headers, std::string what = {}) const;
    HttpOutcome send(Kind kind, std::string method, const std::string& path_and_query, std::optional<std::string> body,
                     std::string what = {}) const;
    // `deadline`: the end of the bound this read shares with the others of its command.
    HttpOutcome send_read(const HttpRequest& r,
                          std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) const {
        return agent_.send(r, HttpTimeouts{read_timeouts_.stall, read_timeouts_.total, deadline});
    }
    // When a read that starts now has to be over.
    std::optional<std::chrono::steady_clock::time_point> read_deadline() const;
    HttpTimeouts change_timeouts() const { return {std::nullopt, answer_timeout_}; }
    // Accept and decline: the same request with another path, id key and verb.
    Result<void> answer_locate(std::string_view path, std::string_view id_key, const std::string& locate_id,
                               std::string_view verb);

    const std::string base_url_;
    const std::string csrf_token_;
    const std::string tracking_id_;
    const std::optional<std::string> default_stock_route_;
    const HttpClient agent_;
    const bool allow_live_;
    const std::optional<std::chrono::milliseconds> switch_stall_timeout_;
    const std::optional<std::chrono::milliseconds> pre_check_timeout_;
    const std::chrono::milliseconds answer_timeout_;
    const HttpTimeouts read_timeouts_;
    const std::function<void()> on_jar_wait_;

    // Lock order: cookies_mutex_, then account_mutex_. A switch holds the jar
    // for its whole request and changes the account before it lets go, so an
    // order never pairs one account's id with another's cookies.
    mutable std::mutex cookies_mutex_;
    CookieJar cookies_;  // guarded by cookies_mutex_
    mutable std::mutex account_mutex_;
    std::optional<std::string> account_id_;  // guarded by account_mutex_
    // guarded by account_mutex_: a switch failed and none was answered since;
    // the account the page shows last, and how many times it was reported.
    bool switch_unsettled_ = false;
    std::optional<std::string> shown_account_;
    std::uint64_t shown_reports_ = 0;
    // guarded by account_mutex_: the account the jar's cookies select (the
    // last one a switch answer set them for); whether the stream confirmed
    // an account since the switch was last posted again for it; and why that
    // post failed, the answer to every order until the next confirmation.
    std::optional<std::string> jar_account_;
    bool repost_allowed_ = false;
    std::optional<CoreError> repost_failure_;
    RequestIds request_ids_;
    // Searches that failed or found nothing, by query, and when their bound
    // ends: the instrument lookup the search command then makes for the same
    // text shares it. Only search_mutex_ is held with it.
    mutable std::mutex search_mutex_;
    std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>>
        open_searches_;  // guarded by search_mutex_
};

}  // namespace qmx
