// What keeps the session's secrets where they belong: a login and a stream
// that never leave TLS or their host with the password or the cookies, base
// URLs that would send them in the clear refused before any byte goes out,
// and TLS failures that say why.
#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dxtrade/broker.hpp"
#include "dxtrade/connect.hpp"
#include "dxtrade/dxtrade_test_support.hpp"
#include "dxtrade/login.hpp"
#include "dxtrade/session_debug.hpp"
#include "dxtrade/ws/connection.hpp"
#include "dxtrade/ws/ws_test_support.hpp"
#include "testing/fake_dxtrade/dxtrade_script.hpp"
#include "testing/fake_dxtrade/fake_server.hpp"

namespace qmx {
namespace {

using namespace qmx::fake;
using ::testing::Contains;
using ::testing::IsEmpty;

const char* const LOGIN_OK = R"({"loginInfoTO":{"successful":true}})";

std::string port_of(const FakeDxTrade& server) { return std::to_string(server.port()); }

// Redirects of the login page and the login request over TLS: never to plain
// http (a listener there gets nothing), and the password never to another host.
TEST(SessionSecurity, LoginRedirectsStayOnTlsAndTheBodyOnItsHost) {
    test::ScopedLogin login;
    struct Case {
        const char* what;
        std::string method, path;
        unsigned status;
        std::string location;  // {plain} and {tls} stand for the two ports
        std::string refusal;   // empty: the session opens
    };
    const std::string downgrade = "Redirect to http://127.0.0.1 refused: redirect from https to http";
    const std::string elsewhere =
        "Redirect from 127.0.0.1 to localhost refused: the request's body goes to no other host";
    const std::vector<Case> cases = {
        {"page to http", "GET", "/", 302, "http://127.0.0.1:{plain}/", downgrade},
        {"page to http, 307", "GET", "/", 307, "http://127.0.0.1:{plain}/", downgrade},
        {"login to http, 307", "POST", "/api/auth/login", 307, "http://127.0.0.1:{plain}/api/auth/login", downgrade},
        {"login to http, 308", "POST", "/api/auth/login", 308, "http://127.0.0.1:{plain}/api/auth/login", downgrade},
        {"login to another host, 307", "POST", "/api/auth/login", 307, "https://localhost:{tls}/api/auth/moved",
         elsewhere},
        {"login to another host, 308", "POST", "/api/auth/login", 308, "https://localhost:{tls}/api/auth/moved",
         elsewhere},
        // Within that, redirects are followed.
        {"login on its host", "POST", "/api/auth/login", 307, "https://127.0.0.1:{tls}/api/auth/moved", ""},
        {"page to another host", "GET", "/", 302, "https://localhost:{tls}/page", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeDxTrade plain;
        FakeDxTrade server(FakeServerOptions{.tls = true});
        serve_paper_session(server, "ACC1");
        server.set_route("POST", "/api/auth/moved", Reply::json(LOGIN_OK));
        server.set_route("GET", "/page", Reply::text(login_page("csrf-7f3a")));
        std::string location = c.location;
        for (auto [name, port] : {std::pair{"{plain}", port_of(plain)}, std::pair{"{tls}", port_of(server)}})
            if (auto at = location.find(name); at != location.npos) location.replace(at, std::strlen(name), port);
        server.set_route(c.method, c.path, Reply::redirect(c.status, location));

        auto session = dxtrade_connect(test::config_for(server.base_url(), "ACC1"), test::fast_timings(),
                                       server.certificate_file());
        bool opens = c.refusal.empty();
        EXPECT_EQ(session.has_value(), opens) << (session ? "" : session.error().display());
        EXPECT_EQ(plain.connections_accepted(), 0u);
        auto moved = server.requests_to("POST", "/api/auth/moved");
        if (opens) {
            if (c.method == "POST") {
                ASSERT_EQ(moved.size(), 1u);
                EXPECT_EQ(moved[0].body, R"({"password":"s3cret\"pw","username":"trader"})");
            }
            continue;
        }
        ASSERT_FALSE(session.has_value());
        EXPECT_EQ(session.error().kind, CoreError::Kind::Http);
        EXPECT_EQ(session.error().text, c.refusal);
        EXPECT_THAT(moved, IsEmpty());
        EXPECT_EQ(server.stream_count(), 0u);
    }
}

// The stream over TLS never follows a redirect to ws://; a redirect to another
// host is followed without the session's cookies and names that host.
TEST(SessionSecurity, StreamRedirectsNeverDowngradeAndCarryCookiesOnlyToTheirHost) {
    StreamSettings settings{test::fast_timings(), {}};
    {
        FakeDxTrade plain;
        FakeDxTrade server(FakeServerOptions{.tls = true});
        settings.ca_file = server.certificate_file();
        for (unsigned status : {302u, 307u, 308u}) {
            server.queue_route("GET", "/client/connector",
                               Reply::redirect(status, "ws://127.0.0.1:" + port_of(plain) + "/client/connector"));
            auto c = ws_connect(server.base_url(), "DXT-SESSION=secret", settings);
            EXPECT_EQ(c ? "opened" : c.error().display(),
                      CoreError::websocket("Stream redirect to ws://127.0.0.1:" + port_of(plain) +
                                           " refused: redirect from wss to ws")
                          .display())
                << status;
        }
        EXPECT_EQ(plain.connections_accepted(), 0u);
    }

    FakeDxTrade server;
    server.add_stream_path("/moved/connector");
    settings.ca_file.clear();
    struct Case {
        std::string host;
        std::optional<std::string> cookie;
    };
    for (const Case& c : {Case{"127.0.0.1", "DXT-SESSION=secret"}, Case{"localhost", std::nullopt}}) {
        size_t index = server.stream_count();
        std::string to = c.host + ":" + port_of(server);
        server.queue_route("GET", "/client/connector", Reply::redirect(302, "ws://" + to + "/moved/connector"));
        server.queue_stream_script({StreamAction::close()});
        auto opened = ws_connect(server.base_url(), "DXT-SESSION=secret", settings);
        ASSERT_TRUE(opened.has_value()) << opened.error().display();
        RecordedRequest handshake = server.stream(index).handshake;
        EXPECT_EQ(handshake.path, "/moved/connector");
        EXPECT_EQ(handshake.header("Cookie"), c.cookie) << c.host;
        EXPECT_EQ(handshake.header("Host"), to);
    }
    // The first request still carried the cookies to the host they belong to.
    auto asked = server.requests_to("GET", "/client/connector");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].header("Cookie"), "DXT-SESSION=secret");
}

// An untrusted certificate fails the stream with the reason, as the REST
// client gives it.
TEST(SessionSecurity, StreamTlsFailureSaysWhy) {
    FakeDxTrade trusted(FakeServerOptions{.tls = true});
    FakeDxTrade other(FakeServerOptions{.tls = true});
    auto rest = HttpClient(HttpClientSettings{std::chrono::seconds(5), trusted.certificate_file()})
                    .send({"GET", other.base_url() + "/", {}, std::nullopt});
    ASSERT_FALSE(rest.has_value());
    const std::string& rest_text = rest.error().transport_error;
    std::string reason = rest_text.substr(rest_text.rfind(": ") + 2);
    EXPECT_EQ(reason, "self-signed certificate");

    // "127.1" reaches 127.0.0.1 but is a name the certificate does not hold.
    struct Case {
        std::string base_url;
        std::string text;
    };
    for (const Case& c : {Case{other.base_url(), "TLS error: certificate verify failed: " + reason},
                          Case{"https://127.1:" + std::to_string(trusted.port()),
                               "TLS error: certificate verify failed: hostname mismatch"}}) {
        auto stream = ws_connect(c.base_url, "", StreamSettings{test::fast_timings(), trusted.certificate_file()});
        ASSERT_FALSE(stream.has_value());
        EXPECT_EQ(stream.error().display(), CoreError::websocket(c.text).display());
    }
    EXPECT_EQ(other.stream_count() + trusted.stream_count(), 0u);
}

// A base URL that would send the login in the clear or as Basic
// authentication is refused before anything is sent; plain http:// works
// and the debug log says it is unencrypted.
TEST(SessionSecurity, BaseUrlsThatWouldLeakTheLoginAreRefused) {
    test::ScopedLogin login;
    ForcedDebug debug(session_debug_switch(), true);
    FakeDxTrade server;
    const std::string at = "127.0.0.1:" + port_of(server);
    struct Case {
        std::string base_url;
        std::string text;
    };
    for (const Case& c : {
             Case{at, "The base URL \"" + at + "\" must start with https:// or http://"},
             Case{at + "/dx", "The base URL \"" + at + "/dx\" must start with https:// or http://"},
             Case{"ftp://" + at, "The base URL \"ftp://" + at + "\" must start with https:// or http://"},
             Case{"trader:pw@" + at, "The base URL \"" + at + "\" must start with https:// or http://"},
             Case{"http://trader:pw@" + at,
                  "The base URL \"http://" + at + "\" must not hold a user name or password (user:password@)"},
             Case{"https://trader@" + at + "/dx",
                  "The base URL \"https://" + at + "/dx\" must not hold a user name or password (user:password@)"},
         }) {
        auto session = dxtrade_connect(test::config_for(c.base_url, "ACC1"), test::fast_timings());
        ASSERT_FALSE(session.has_value()) << c.base_url;
        EXPECT_EQ(session.error().display(), CoreError::config(c.text).display());
    }
    EXPECT_THAT(server.requests(), IsEmpty());
    EXPECT_EQ(server.connections_accepted(), 0u);

    serve_paper_session(server, "ACC1");
    test::LogCapture log;
    auto session = dxtrade_connect(test::config_for("http://" + at, "ACC1"), test::fast_timings());
    auto lines = log.lines();
    ASSERT_TRUE(session.has_value()) << session.error().display();
    EXPECT_THAT(lines, Contains("[connect] http://" + at +
                                " is http://: the login, the session and the stream go unencrypted"));
}

// A CSRF token that could not go into a header fails the login before the
// password is sent.
TEST(SessionSecurity, CsrfTokenWithAControlCharacterFailsTheLogin) {
    test::ScopedLogin login;
    for (std::string token : {std::string("abc\ndef"), std::string("abc\rdef"),
                              std::string("abc\x01"
                                          "def"),
                              std::string("abc\x7f")}) {
        FakeDxTrade server;
        LoginScript script;
        script.csrf = token;
        serve_paper_session(server, "ACC1", script);
        auto session = dxtrade_connect(test::config_for(server.base_url(), "ACC1"), test::fast_timings());
        ASSERT_FALSE(session.has_value());
        EXPECT_EQ(session.error().display(),
                  CoreError::login("Login failed: the login page's CSRF token holds a control character").display());
        EXPECT_THAT(server.requests_to("POST", "/api/auth/login"), IsEmpty());
    }
}

// A cookie stays with the host that set it: one set by another host at the
// end of the login page's redirect, even for Domain=.com, never reaches the
// session host; the session host's own, whatever its Domain, does.
TEST(SessionSecurity, CookiesOfAnotherHostNeverReachTheSessionHost) {
    test::ScopedLogin login;
    FakeDxTrade server;
    LoginScript script;
    script.login_cookie = "DXT-SESSION=login-1; Domain=.com; Path=/";
    serve_paper_session(server, "ACC1", script);
    server.set_route("GET", "/", Reply::redirect(302, "http://localhost:" + port_of(server) + "/page"));
    server.set_route("GET", "/page",
                     Reply::text(login_page("csrf-7f3a"))
                         .with_cookie("ELSEWHERE=1; Path=/")
                         .with_cookie("WIDE=1; Domain=.com; Path=/"));
    auto session = dxtrade_connect(test::config_for(server.base_url(), "ACC1"), test::fast_timings());
    ASSERT_TRUE(session.has_value()) << session.error().display();
    auto logins = server.requests_to("POST", "/api/auth/login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].header("Cookie"), "");
    EXPECT_EQ(server.stream(0).handshake.header("Cookie"), "DXT-SESSION=login-1");
    auto& broker = dynamic_cast<DxTradeBroker&>(*session->broker);
    EXPECT_EQ(broker.default_headers().back(), (std::pair<std::string, std::string>{"Cookie", "DXT-SESSION=login-1"}));
}

}  // namespace
}  // namespace qmx
