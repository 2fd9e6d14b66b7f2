/*
 * Runs the opening of a session as one blocking sequence and hands back the initial state, the
 * broker and a starter for the event stream. The steps share a cookie jar, which the login fills
 * and the stream handshake reads, and one WsConnected, whose stream and state are replaced
 * together when the account changes. The order matters: the account checks judge the state left by
 * the switch, and the route is written only once they have passed. Failures end the opening with
 * an error value, except in the route write, which only logs them.
 */
#include "dxtrade/connect.hpp"

#include <thread>

#include "base/debug_switch.hpp"
#include "base/debug_text.hpp"
#include "base/try_assign.hpp"
#include "base/utf8.hpp"
#include "config/base_url.hpp"
#include "config/credentials.hpp"
#include "dxtrade/account_switch.hpp"
#include "dxtrade/broker.hpp"
#include "dxtrade/cookie_jar.hpp"
#include "dxtrade/header_sets.hpp"
#include "dxtrade/login.hpp"
#include "dxtrade/session_debug.hpp"
#include "dxtrade/url_text.hpp"
#include "dxtrade/ws/connection.hpp"
#include "dxtrade/ws/reader.hpp"

namespace qmx {

namespace {

using Clock = std::chrono::steady_clock;

// Used both to look the setting up and to write it, so the two cannot drift apart: "ACC2" gives
// "DEFAULT_ORDER_ROUTE_ACC2 STOCK", with the space before STOCK as part of the key.
std::string route_key(std::string_view account_id) {
    return "DEFAULT_ORDER_ROUTE_" + std::string(account_id) + " STOCK";
}

// Reads the routes the server announced, not the user settings. An unknown account and an account
// without a STOCK entry both give nullopt.
std::optional<std::string> stock_route_of(const AppState& state, std::string_view account_id) {
    auto account = state.default_routes.find(std::string(account_id));
    if (account == state.default_routes.end()) return std::nullopt;
    auto route = account->second.find("STOCK");
    if (route == account->second.end()) return std::nullopt;
    return route->second;
}

std::string locate_counts(const AppState& s) {
    return std::to_string(s.short_locate_destinations.size()) + " destinations, " +
           std::to_string(s.short_locate_requests.size()) + " requests";
}

// What the server pushed after the switch: a short read window.
void drain_after_switch(WsConnected& c, const DxTradeTimings& t) {
    std::this_thread::sleep_for(t.switch_pause);
    // The deadline is checked only between reads, so this timeout limits how far one quiet read
    // can run past the window.
    set_read_timeout(c.stream, t.drain_read_timeout);
    const auto deadline = Clock::now() + t.drain_window;
    bool open = true;
    while (open && Clock::now() < deadline) {
        StreamRead r = c.stream.socket->read();
        switch (r.kind) {
            case StreamRead::Kind::Text:
                // One text frame can yield several messages; they are applied in the order they
                // came.
                for (WsMessage& m : c.stream.splitter.parse_frame(r.text).messages)
                    apply_ws_message(c.state, std::move(m));
                break;
            case StreamRead::Kind::Close:
            // A stream that ends here stops the drain but is no error. If the stream is kept, the
            // loss shows up later, for example when the settings write fails and the REST request
            // takes over.
            case StreamRead::Kind::Failed: open = false; break;
            case StreamRead::Kind::Other:
            case StreamRead::Kind::Idle: break;
        }
    }
    // The same stream may stay in use when no fresh one is needed, so the timeout of the drain
    // must not outlive it.
    set_read_timeout(c.stream, t.sync_read_timeout);
    log_line("[connect] Post-drain short locate: " + locate_counts(c.state));
}

// A fresh stream so the server sends the switched account's picture; short
// locate lists the new stream has not sent yet are kept from the old one.
Result<void> reopen_stream(WsConnected& c, std::string_view base_url, const CookieJar& jar,
                           const StreamSettings& settings) {
    // Both copies have to be taken before the assignment from ws_connect below, which replaces the
    // whole of c, its state included.
    std::vector<std::string> saved_destinations = c.state.short_locate_destinations;
    std::vector<ShortLocateRequest> saved_requests = c.state.short_locate_requests;
    log_line("[connect] Saved " + std::to_string(saved_destinations.size()) + " destinations and " +
             std::to_string(saved_requests.size()) + " locates before new WS");
    c.stream.socket->close();
    QMX_TRY_ASSIGN(c, ws_connect(base_url, cookie_header(jar), settings));
    log_line("[connect] New WS handshake: " + locate_counts(c.state));
    // The saved list is used only when the new one is empty; entries are never combined. Old D1,
    // D2, D3 with nothing new keeps all three, while a new list of just D4 stays D4 alone. The
    // requests below are decided separately by the same rule.
    if (c.state.short_locate_destinations.empty() && !saved_destinations.empty()) {
        session_debug_line("[connect] Merging " + std::to_string(saved_destinations.size()) +
                           " saved short locate destinations from pre-switch WS");
        c.state.short_locate_destinations = std::move(saved_destinations);
    }
    if (c.state.short_locate_requests.empty() && !saved_requests.empty()) {
        session_debug_line("[connect] Merging " + std::to_string(saved_requests.size()) +
                           " saved short locate requests from pre-switch WS");
        c.state.short_locate_requests = std::move(saved_requests);
    }
    return {};
}

// Makes sure the server holds a default STOCK route for the target account:
// over the stream, else over REST. Never fails the connect.
std::string fix_default_route(WsConnected& c, const HttpClient& client, std::string_view base_url,
                              std::string_view csrf_token, const CookieJar& jar, const std::string& target,
                              const DxTradeTimings& t) {
    // Repeats the route the server announced for this account, or falls back to SMART when it
    // announced none.
    std::string value = stock_route_of(c.state, target).value_or("SMART");
    std::string key = route_key(target);
    session_debug_line("[connect] USER_SETTINGS missing STOCK route \u2014 setting " + key + "=" + value);
    auto written = write_user_settings(c.stream, TextMap{{key, value}});
    if (written) {
        session_debug_line("[connect] Sent SAVE_USER_SETTINGS via WS for STOCK route");
        // No confirmation is read: once the send succeeds, the value is taken as set after this
        // pause.
        std::this_thread::sleep_for(t.settings_write_pause);
        return value;
    }
    session_debug_line("[connect] WS settings write failed: " + written.error().display() +
                       " \u2014 trying REST fallback");
    // The nested braces build an object, not arrays, because each inner pair starts with a string:
    // {"settings":{"DEFAULT_ORDER_ROUTE_ACC1 STOCK":"SMART"}}.
    nlohmann::json body = {{"settings", {{key, value}}}};
    std::string url = std::string(base_url) + "/api/users/settings";
    std::string cookie = cookie_header(jar);
    // The replace handler swaps invalid UTF-8 for a substitute character; the default handler
    // would throw from dump and so end the whole connect.
    HttpRequest request{"PUT", url, browser_headers(BrowserRequest::SettingsWrite, {base_url, csrf_token, {}, cookie}),
                        body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
    request.follow_redirects = false;
    request.at_most_once = true;
    request.only_given_headers = true;
    HttpOutcome put = client.send(request, t.http_stall_timeout, t.broker_answer_timeout);
    if (put) {
        std::string text = put->text().value_or("");
        session_debug_line("[connect] userSettings REST response: " + std::string(utf8_prefix(text, 200)));
    } else {
        log_line("[connect] WARNING: Could not set default stock route via REST: " + put.error().describe(url));
    }
    // Returned even when both writes failed, so the session still has a route to work with.
    return value;
}

}  // namespace

// Looks only at the user settings. An account can have a route in default_routes and still give
// false here, which is the case that makes the connect write the setting. Without a current
// account the answer is false.
bool user_has_stock_route(const AppState& state) {
    auto current = state.current_account_id();
    return current && state.user_settings.contains(route_key(*current));
}

Result<BrokerSession> dxtrade_connect(const Config& config) {
    return dxtrade_connect(config, DxTradeTimings::product());
}

namespace {

// May throw; the public overload below turns standard exceptions into an error value.
Result<BrokerSession> open_session(const Config& config, const DxTradeTimings& timings, const std::string& ca_file) {
    HttpClient client(HttpClientSettings{timings.http_connect_timeout, ca_file});
    // The paths appended later start with a slash, so one left here would be doubled.
    const std::string base_url = trim_trailing_slashes(config.broker.base_url);
    const bool allow_live = config.account.allow_live;
    const std::optional<std::string>& configured = config.account.id;
    const StreamSettings stream_settings{timings, ca_file};

    // Nothing is sent, not even the login page, on a URL that would put the
    // password in the clear or in a header of its own.
    if (auto refusal = base_url_refusal(base_url, BaseUrlUse::Session))
        return fail(CoreError::config(std::move(*refusal)));
    if (base_url.starts_with("http://"))
        session_debug_line("[connect] " + base_url +
                           " is http://: the login, the session and the stream go unencrypted");

    // Loaded before the first request, so missing credentials end the connect with nothing sent.
    auto credentials = load_credentials();
    if (!credentials) return fail(std::move(credentials.error()));

    CookieJar jar;
    // The password serves the login alone: it is wiped once that is over.
    const HttpTimeouts login_timeouts{timings.http_stall_timeout, timings.login_answer_timeout};
    // Called on the spot so that a failed page, a failed login and a success all leave through the
    // one wipe below. The token comes from the login page; the login adds cookies to the jar and
    // can only replace the token with its own error.
    auto csrf_token = [&]() -> Result<std::string> {
        auto token = fetch_login_page(client, base_url, jar, login_timeouts);
        if (token) {
            if (auto login = post_login(client, base_url, *credentials, jar, login_timeouts); !login)
                token = fail(std::move(login.error()));
        }
        wipe_secret(credentials->password);
        return token;
    }();
    if (!csrf_token) return fail(std::move(csrf_token.error()));

    auto connected = ws_connect(base_url, cookie_header(jar), stream_settings);
    if (!connected) return fail(std::move(connected.error()));
    // A reference into connected: after reopen_stream assigns through it, the code below sees the
    // new stream and state.
    WsConnected& c = *connected;

    std::optional<std::string> target = configured ? configured : c.state.current_account_id();
    if (target) {
        std::optional<std::string> current = c.state.current_account_id();
        // An unknown current account counts as different. With no configured account the target is
        // the current one, so the stream is kept.
        bool needs_new_ws = !current || *current != *target;
        log_line("[connect] Account switch: target=" + *target + ", current=" + debug_text(current) +
                 ", needs_new_ws=" + (needs_new_ws ? "true" : "false"));
        log_line("[connect] Pre-drain short locate: " + locate_counts(c.state));
        // Sent even when the target is already current. A refusal by the server, such as a 403,
        // does not stop the connect here; the check of the configured account further down catches
        // it.
        QMX_TRY(post_account_switch(client, base_url, *csrf_token, *target, jar,
                                    {timings.http_stall_timeout, timings.broker_answer_timeout}));
        // Drained before any reopening, so short locate lists pushed after the switch are among
        // those reopen_stream saves.
        drain_after_switch(c, timings);
        if (needs_new_ws) {
            QMX_TRY(reopen_stream(c, base_url, jar, stream_settings));
        }
        log_line("[connect] Final short locate: " + locate_counts(c.state));
    }

    // Orders carry the configured account: the picture and the guard must be
    // about that same account, or the session would trade somewhere else.
    if (configured && c.state.current_account_id() != configured) {
        auto current = c.state.current_account_id();
        return fail(CoreError::config("Account " + *configured +
                                      " could not be selected: the server's current account is " +
                                      (current ? *current : std::string("unknown"))));
    }

    if (!allow_live) {
        if (!c.state.current_account) return fail(CoreError::live_account_guard("unknown", std::nullopt));
        const Account& account = *c.state.current_account;
        // Only paper_money equal to true passes; any other value is refused like a live account.
        if (account.paper_money != true) return fail(CoreError::live_account_guard(account.id, account.paper_money));
    }

    std::optional<std::string> current = c.state.current_account_id();
    std::optional<std::string> default_stock_route = current ? stock_route_of(c.state, *current) : std::nullopt;
    bool has_route = user_has_stock_route(c.state);
    session_debug_line("[connect] default_stock_route=" + debug_text(default_stock_route) +
                       " user_has_stock_route=" + (has_route ? "true" : "false"));
    if (target && !has_route) {
        std::string value = fix_default_route(c, client, base_url, *csrf_token, jar, *target, timings);
        // A route the server announced for the current account is kept; the written value only
        // fills a gap.
        if (!default_stock_route) default_stock_route = std::move(value);
    }

    // The token and the jar are moved out here, so nothing after this may use them. The fields are
    // filled by position, and several neighbouring ones are timeouts, so their order must follow
    // the struct.
    auto broker = std::make_shared<DxTradeBroker>(DxTradeSessionFields{
        base_url,
        std::move(*csrf_token),
        c.tracking_id,
        std::move(default_stock_route),
        client,
        std::move(jar),
        configured ? configured : current,
        allow_live,
        timings.http_stall_timeout,
        timings.pre_check_timeout,
        timings.broker_answer_timeout,
        HttpTimeouts{timings.read_stall_timeout, timings.read_answer_timeout},
    });
    // State and stream part ways here: the caller gets the state as a snapshot, and the starter
    // takes over the stream with the reader's own timeout. The starter works once; a second call
    // gives no value.
    return BrokerSession{
        std::move(c.state),
        std::move(broker),
        make_event_starter(std::move(c.stream), timings.reader_read_timeout),
    };
}

}  // namespace

Result<BrokerSession> dxtrade_connect(const Config& config, const DxTradeTimings& timings, const std::string& ca_file) {
    try {
        return open_session(config, timings, ca_file);
    } catch (const std::exception& e) {
        // Whatever was opened is released on the way out; the caller gets a value.
        return fail(CoreError::io(std::string("DXtrade connect failed: ") + e.what()));
    }
}

}  // namespace qmx
