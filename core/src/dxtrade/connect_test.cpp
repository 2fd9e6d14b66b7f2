// Opening a whole DXtrade session against the fake server: login, stream,
// switch with a fresh stream, guards, default route, and the reader after it.
#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dxtrade/broker.hpp"
#include "dxtrade/connect.hpp"
#include "dxtrade/dxtrade_test_support.hpp"
#include "dxtrade/ws/ws_test_support.hpp"
#include "testing/fake_dxtrade/atmosphere_frames.hpp"
#include "testing/fake_dxtrade/dxtrade_script.hpp"
#include "testing/fake_dxtrade/fake_server.hpp"

namespace qmx {
namespace {

using namespace std::chrono_literals;
using namespace qmx::fake;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const DxTradeBroker& dx(const BrokerSession& s) { return dynamic_cast<const DxTradeBroker&>(*s.broker); }

// Login like a browser, switch from ACC1 to the configured ACC2 with a fresh
// stream, fix the missing route over the stream, then read pushed events.
TEST(DxTradeConnect, FullSessionWithSwitchFreshStreamAndRouteFix) {
    test::ScopedLogin login;
    FakeDxTrade server;
    serve_login(server);
    server.queue_stream_script(
        {StreamAction::send(tracking_frame(TRACKING_ID_1)),
         StreamAction::send(
             accounts_frame(account_json("ACC1", true), {account_json("ACC1", true), account_json("ACC2", true)})),
         StreamAction::send(destinations_frame({"D1", "D2", "D3"}))});
    server.queue_stream_script(
        {StreamAction::send(tracking_frame(TRACKING_ID_2)),
         StreamAction::send(accounts_frame(account_json("ACC2", true), {account_json("ACC2", true)})),
         StreamAction::send(default_routes_frame({{"ACC2", {{"STOCK", "ROUTE-X"}}}})),
         StreamAction::send(user_settings_frame(nlohmann::json::object()))});

    test::LogCapture log;
    auto session = dxtrade_connect(test::config_for(server.base_url() + "/", "ACC2"), test::fast_timings());
    auto lines = log.lines();
    ASSERT_TRUE(session.has_value()) << session.error().display();

    // Login page: a top-level navigation; login: 14 headers, the page's cookie,
    // the credentials in key order.
    auto page = server.requests_to("GET", "/");
    ASSERT_EQ(page.size(), 1u);
    EXPECT_THAT(page[0].header_names(),
                ElementsAre("Host", "User-Agent", "Accept", "Accept-Language", "Accept-Encoding", "Sec-CH-UA",
                            "Sec-CH-UA-Mobile", "Sec-CH-UA-Platform", "Sec-Fetch-Dest", "Sec-Fetch-Mode",
                            "Sec-Fetch-Site", "Sec-Fetch-User", "Upgrade-Insecure-Requests"));
    auto login_requests = server.requests_to("POST", "/api/auth/login");
    ASSERT_EQ(login_requests.size(), 1u);
    EXPECT_EQ(login_requests[0].body, R"({"password":"s3cret\"pw","username":"trader"})");
    EXPECT_EQ(login_requests[0].header("Cookie"), "JSESSIONID=page-1");
    EXPECT_FALSE(login_requests[0].header("X-CSRF-Token"));

    auto switches = server.requests_to("POST", "/api/accounts/switch");
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_EQ(switches[0].query, "accountId=ACC2");
    EXPECT_EQ(switches[0].header("X-CSRF-Token"), "csrf-7f3a");
    EXPECT_EQ(switches[0].header("Cookie"), "DXT-SESSION=login-1; JSESSIONID=page-1");

    // The first stream got a close message; the second carries the cookies and
    // received the missing default route.
    ASSERT_EQ(server.stream_count(), 2u);
    EXPECT_TRUE(server.wait_stream_end(0));
    EXPECT_EQ(server.stream(0).end, StreamEnd::ClientClosed);
    StreamRecord second = server.stream(1);
    EXPECT_EQ(second.handshake.header("Cookie"), "DXT-SESSION=login-1; JSESSIONID=page-1");
    EXPECT_THAT(
        second.client_texts,
        ElementsAre(
            R"({"body":{"settings":{"DEFAULT_ORDER_ROUTE_ACC2 STOCK":"ROUTE-X"}},"type":"SAVE_USER_SETTINGS"})"));

    const DxTradeBroker& broker = dx(*session);
    EXPECT_EQ(broker.base_url(), server.base_url());
    EXPECT_EQ(broker.csrf_token(), "csrf-7f3a");
    EXPECT_EQ(broker.tracking_id(), TRACKING_ID_2);
    EXPECT_EQ(broker.account_id(), "ACC2");
    EXPECT_EQ(broker.default_stock_route(), "ROUTE-X");
    EXPECT_EQ(session->initial_state.current_account_id(), "ACC2");
    EXPECT_TRUE(session->initial_state.connected);
    // The fresh stream sent no destinations: the old stream's are kept.
    EXPECT_THAT(session->initial_state.short_locate_destinations, ElementsAre("D1", "D2", "D3"));

    EXPECT_THAT(lines, Contains("[connect] Account switch: target=ACC2, current=Some(\"ACC1\"), needs_new_ws=true"));
    EXPECT_THAT(lines, Contains("[connect] Pre-drain short locate: 3 destinations, 0 requests"));
    EXPECT_THAT(lines, Contains("[connect] Saved 3 destinations and 0 locates before new WS"));
    EXPECT_THAT(lines, Contains("[connect] New WS handshake: 0 destinations, 0 requests"));
    EXPECT_THAT(lines, Contains("[connect] Final short locate: 3 destinations, 0 requests"));

    // The starter hands the stream to the reader thread.
    auto reader = session->start_events();
    ASSERT_TRUE(reader.has_value());
    server.push(1, envelope_frame("ACCOUNT_SWITCHED", nullptr, {{"accountId", "ACC2"}}));
    bool switched = false;
    for (int i = 0; i < 50 && !switched; ++i) {
        std::optional<BrokerEvent> e;
        ASSERT_EQ(reader->events.recv_for(5s, e), RecvStatus::Value);
        if (auto* s = std::get_if<event::AccountSwitched>(&*e)) switched = s->account_id == "ACC2";
    }
    EXPECT_TRUE(switched);
    EXPECT_FALSE(session->start_events().has_value());  // one-shot
    reader->events.reset();
    reader->thread.join();
    EXPECT_TRUE(server.wait_stream_end(1));
}

// The server closing the stream makes the settings write fail: the route goes
// over REST instead, and a refusal there is only a warning.
TEST(DxTradeConnect, RouteFixFallsBackToRestWhenTheStreamIsClosed) {
    test::ScopedLogin login;
    FakeDxTrade server;
    serve_login(server);
    server.set_route("PUT", "/api/users/settings", Reply::text("nope", 500));
    server.queue_stream_script({StreamAction::send(tracking_frame(TRACKING_ID_1)),
                                StreamAction::send(accounts_frame(account_json("ACC1", true), {})),
                                StreamAction::close()});
    test::LogCapture log;
    auto session = dxtrade_connect(test::config_for(server.base_url(), std::nullopt), test::fast_timings());
    auto lines = log.lines();
    ASSERT_TRUE(session.has_value()) << session.error().display();

    EXPECT_EQ(server.stream_count(), 1u);
    EXPECT_EQ(server.requests_to("POST", "/api/accounts/switch").at(0).query, "accountId=ACC1");
    auto puts = server.requests_to("PUT", "/api/users/settings");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].body, R"({"settings":{"DEFAULT_ORDER_ROUTE_ACC1 STOCK":"SMART"}})");
    // Its three headers and what HTTP itself needs; none of libcurl's own Accept headers.
    EXPECT_THAT(puts[0].header_names(),
                ElementsAre("Host", "User-Agent", "Content-Type", "X-CSRF-Token", "Cookie", "Content-Length"));
    EXPECT_FALSE(puts[0].header("Origin"));
    EXPECT_THAT(lines, Contains("[connect] WARNING: Could not set default stock route via REST: " + server.base_url() +
                                "/api/users/settings: status code 500"));
    EXPECT_EQ(dx(*session).default_stock_route(), "SMART");
    EXPECT_EQ(dx(*session).account_id(), "ACC1");
}

TEST(DxTradeConnect, RefusedLoginFailsWithTheAnswerPrinted) {
    test::ScopedLogin login;
    FakeDxTrade server;
    serve_login(server);
    server.set_route("POST", "/api/auth/login", Reply::json(R"({"loginInfoTO":{"successful":false}})"));
    auto session = dxtrade_connect(test::config_for(server.base_url(), "ACC1"), test::fast_timings());
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error().kind, CoreError::Kind::Login);
    EXPECT_EQ(session.error().text, "Login failed: {\n  \"loginInfoTO\": {\n    \"successful\": false\n  }\n}");
    EXPECT_EQ(server.stream_count(), 0u);

    // A long refusal is quoted by the first 200 characters of its print only.
    std::string long_refusal = R"({"loginInfoTO":{"successful":false},"pad":")" + std::string(100'000, 'x') + R"("})";
    server.set_route("POST", "/api/auth/login", Reply::json(long_refusal));
    auto long_refused = dxtrade_connect(test::config_for(server.base_url(), "ACC1"), test::fast_timings());
    ASSERT_FALSE(long_refused.has_value());
    EXPECT_EQ(long_refused.error().text,
              "Login failed: " + nlohmann::json::parse(long_refusal).dump(2).substr(0, 200) + "...");

    server.set_route("POST", "/api/auth/login", Reply::json("not json"));
    auto garbled = dxtrade_connect(test::config_for(server.base_url(), "ACC1"), test::fast_timings());
    ASSERT_FALSE(garbled.has_value());
    EXPECT_EQ(garbled.error().kind, CoreError::Kind::Io);
    EXPECT_TRUE(garbled.error().text.starts_with("Failed to read JSON: "));
}

// Login answers that are no login answer fail with the reader's own short text:
// nesting beyond the limit, a number beyond a double.
TEST(DxTradeConnect, HostileLoginAnswersFailWithTheReadersText) {
    test::ScopedLogin login;
    FakeDxTrade server;
    serve_login(server);
    auto nested = [](size_t n) { return std::string(n, '[') + std::string(n, ']'); };
    struct Case {
        std::string answer;
        std::string text;
    };
    for (const Case& c : {Case{nested(100'000), "Failed to read JSON: recursion limit exceeded at line 1 column 128"},
                          Case{nested(20'000), "Failed to read JSON: recursion limit exceeded at line 1 column 128"},
                          Case{"1e400", "Failed to read JSON: number overflow parsing '1e400' at line 1 column 5"}}) {
        server.set_route("POST", "/api/auth/login", Reply::json(c.answer));
        auto session = dxtrade_connect(test::config_for(server.base_url(), "ACC1"), test::fast_timings());
        ASSERT_FALSE(session.has_value());
        EXPECT_EQ(session.error().kind, CoreError::Kind::Io) << c.text;
        EXPECT_EQ(session.error().text, c.text);
    }
    EXPECT_EQ(server.stream_count(), 0u);
}

// A live account needs allow_live; refused, the stream is dropped unannounced.
TEST(DxTradeConnect, LiveAccountGuard) {
    test::ScopedLogin login;
    for (bool allow_live : {false, true}) {
        FakeDxTrade server;
        serve_login(server);
        nlohmann::json live = account_json("LIVE1", false);
        server.queue_stream_script(
            {StreamAction::send(accounts_frame(live, {live})),
             StreamAction::send(user_settings_frame({{"DEFAULT_ORDER_ROUTE_LIVE1 STOCK", "R"}}))});
        auto session = dxtrade_connect(test::config_for(server.base_url(), "LIVE1", allow_live), test::fast_timings());
        if (allow_live) {
            EXPECT_TRUE(session.has_value());
            continue;
        }
        ASSERT_FALSE(session.has_value());
        EXPECT_EQ(session.error(), CoreError::live_account_guard("LIVE1", false));
        ASSERT_TRUE(server.wait_stream_end(0));
        EXPECT_EQ(server.stream(0).end, StreamEnd::ClientDropped);
    }
}

// No target at all: no switch, and the guard judges an unknown account.
TEST(DxTradeConnect, NoAccountAnywhereFailsTheGuardAsUnknown) {
    test::ScopedLogin login;
    FakeDxTrade server;
    serve_login(server);
    server.queue_stream_script({StreamAction::close()});
    auto session = dxtrade_connect(test::config_for(server.base_url(), std::nullopt), test::fast_timings());
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error(), CoreError::live_account_guard("unknown", std::nullopt));
    EXPECT_THAT(server.requests_to("POST", "/api/accounts/switch"), IsEmpty());
}

// A refused switch leaves the server on another account than the one orders
// would carry: the connect fails, naming it, and releases the fresh stream.
TEST(DxTradeConnect, RefusedSwitchFailsTheConnect) {
    test::ScopedLogin login;
    FakeDxTrade server;
    serve_login(server);
    server.set_route("POST", "/api/accounts/switch", Reply::text("denied", 403));
    for (int i = 0; i < 2; ++i)
        server.queue_stream_script(
            {StreamAction::send(accounts_frame(account_json("PAPER1", true), {account_json("PAPER1", true)}))});
    test::LogCapture log;
    auto session = dxtrade_connect(test::config_for(server.base_url(), "LIVE9"), test::fast_timings());
    auto lines = log.lines();
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error().kind, CoreError::Kind::Config);
    EXPECT_EQ(session.error().text, "Account LIVE9 could not be selected: the server's current account is PAPER1");
    EXPECT_THAT(lines, Contains("[auth] switch_account got 403 for account LIVE9: denied"));
    ASSERT_EQ(server.stream_count(), 2u);
    ASSERT_TRUE(server.wait_stream_end(1));
    EXPECT_EQ(server.stream(1).end, StreamEnd::ClientDropped);
}

// A switch answered 200 with a plain-text body is a switch: the connect goes on.
TEST(DxTradeConnect, ASwitchAnsweredInPlainTextConnects) {
    test::ScopedLogin login;
    FakeDxTrade server;
    serve_paper_session(server, "ACC1");
    Reply ok;
    ok.body = "OK";
    ok.with_header("Content-Type", "text/plain");
    server.set_route("POST", "/api/accounts/switch", ok);
    auto session = dxtrade_connect(test::config_for(server.base_url(), "ACC1"), test::fast_timings());
    ASSERT_TRUE(session.has_value()) << session.error().display();
    EXPECT_EQ(dx(*session).account_id(), "ACC1");
    EXPECT_EQ(server.requests_to("POST", "/api/accounts/switch").size(), 1u);
}

// A server that takes the request and never answers must not hold the connect
// (and the user's Connect button) forever: each step of the opening gives up.
TEST(DxTradeConnect, SilentServerDuringTheOpeningFailsTheConnect) {
    test::ScopedLogin login;
    DxTradeTimings t = test::fast_timings();
    t.http_stall_timeout = 1s;
    struct Step {
        std::string method, path;
    };
    for (const Step& step : {Step{"GET", "/"}, Step{"POST", "/api/auth/login"}, Step{"POST", "/api/accounts/switch"}}) {
        FakeDxTrade server;
        serve_paper_session(server, "ACC1");
        Reply silent = Reply::json("{}");
        silent.hold = true;
        server.set_route(step.method, step.path, silent);
        auto opening = std::async(std::launch::async,
                                  [&] { return dxtrade_connect(test::config_for(server.base_url(), "ACC1"), t); });
        if (opening.wait_for(30s) != std::future_status::ready) {
            server.release_held();
            FAIL() << step.path << ": the connect still waits for the silent server";
        }
        auto session = opening.get();
        ASSERT_FALSE(session.has_value()) << step.path;
        EXPECT_EQ(session.error().kind, CoreError::Kind::Http) << step.path;
    }
}

TEST(DxTradeConnect, MissingCredentialsStopBeforeAnyRequest) {
    auto store = std::make_shared<test::MemoryCredentialStore>();
    auto previous = install_credential_store(store);
    FakeDxTrade server;
    auto session = dxtrade_connect(test::config_for(server.base_url(), "ACC1"), test::fast_timings());
    install_credential_store(previous);
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error().kind, CoreError::Kind::Config);
    EXPECT_THAT(server.requests(), IsEmpty());
}

// A base URL with a control character reaches no server: a NUL would send
// the login to the part before it, CR LF would end a header line.
TEST(DxTradeConnect, ControlCharactersInTheBaseUrlAreRefusedBeforeAnyRequest) {
    using namespace std::string_literals;
    test::ScopedLogin login;
    FakeDxTrade server;
    serve_paper_session(server, "ACC1");
    const std::string base = server.base_url();
    struct Case {
        std::string base_url;
        std::string shown;
    };
    for (const Case& c :
         {Case{base + "\0.evil.example"s, base + "\\0.evil.example"},
          Case{base + "/\r\nX-Evil: 1", base + "/\\r\\nX-Evil: 1"}, Case{base + "/\t", base + "/\\t"}}) {
        auto session = dxtrade_connect(test::config_for(c.base_url, "ACC1"), test::fast_timings());
        ASSERT_FALSE(session.has_value()) << c.shown;
        EXPECT_EQ(session.error(),
                  CoreError::config("The base URL \"" + c.shown + "\" must not hold control characters"));
    }
    EXPECT_THAT(server.requests(), IsEmpty());
    EXPECT_EQ(server.connections_accepted(), 0u);
}

// The same session over https and wss, against a certificate made for the test.
TEST(DxTradeConnect, OverTls) {
    test::ScopedLogin login;
    FakeDxTrade server(FakeServerOptions{.tls = true});
    serve_paper_session(server, "ACC1");
    auto session = dxtrade_connect(test::config_for(server.base_url(), "ACC1"), test::fast_timings(),
                                   server.certificate_file());
    ASSERT_TRUE(session.has_value()) << session.error().display();
    EXPECT_EQ(dx(*session).tracking_id(), TRACKING_ID_1);
    EXPECT_EQ(server.stream_count(), 1u);
    EXPECT_THAT(server.stream(0).client_texts, IsEmpty());  // the route was there already

    FakeDxTrade untrusted(FakeServerOptions{.tls = true});
    serve_login(untrusted);
    auto refused = dxtrade_connect(test::config_for(untrusted.base_url(), "ACC1"), test::fast_timings(),
                                   server.certificate_file());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, CoreError::Kind::Http);
}

}  // namespace
}  // namespace qmx
