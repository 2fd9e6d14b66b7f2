// The browser-like HTTP session: header sets on the wire, the cookie jar, the
// account-switch request and the client's settings.
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dxtrade/account_switch.hpp"
#include "dxtrade/broker.hpp"
#include "dxtrade/cookie_jar.hpp"
#include "dxtrade/dxtrade_test_support.hpp"
#include "dxtrade/header_sets.hpp"
#include "dxtrade/http_errors.hpp"
#include "dxtrade/session_debug.hpp"
#include "dxtrade/url_text.hpp"
#include "dxtrade/ws/ws_test_support.hpp"
#include "testing/fake_dxtrade/fake_server.hpp"

namespace qmx {
namespace {

using qmx::fake::FakeDxTrade;
using qmx::fake::Reply;
using ::testing::ElementsAre;

// Each string becomes a Set-Cookie header of its own. from_another_host keeps its default of
// false, so store_cookies does not turn the answer away.
HttpAnswer answer_with_cookies(std::vector<std::string> set_cookies) {
    HttpAnswer a;
    for (auto& c : set_cookies) a.headers.emplace_back("Set-Cookie", std::move(c));
    return a;
}

// Trailing slashes are trimmed here, so tests may pass a base URL that ends in them. The fixed
// "tok-1" and "track-1" are what the header tests look for on the wire.
DxTradeBroker broker_at(const std::string& base_url, CookieJar jar = {}) {
    return DxTradeBroker(DxTradeSessionFields{trim_trailing_slashes(base_url), "tok-1", "track-1", std::nullopt,
                                              HttpClient{}, std::move(jar), std::string("ACC1"), false, std::nullopt,
                                              std::nullopt});
}

// The jar keeps names and values only, as a browser's Cookie header needs them.
TEST(CookieJar, StoresNamesAndValuesByTheSetCookieRules) {
    CookieJar jar;
    // Only the first '=' splits name from value, so SID keeps "abc=def". "flag" has no '=' and is
    // skipped, and blanks around "token" and "xyz" are trimmed. Attributes are not read, so
    // Max-Age=0 leaves "gone" in the jar with an empty value. The second "later" replaces the
    // first.
    store_cookies(jar, answer_with_cookies({"SID=abc=def; Path=/; HttpOnly", "flag; Secure", " token = xyz ;Path=/",
                                            "gone=; Max-Age=0", "later=1", "later=2"}));
    EXPECT_EQ(jar, (CookieJar{{"SID", "abc=def"}, {"token", "xyz"}, {"gone", ""}, {"later", "2"}}));
    std::string header = cookie_header(jar);
    EXPECT_NE(header.find("gone="), std::string::npos);
    EXPECT_NE(header.find("SID=abc=def"), std::string::npos);
    EXPECT_EQ(cookie_header({}), "");
    // The jar is a std::map, so cookies go out sorted by name, not in order of arrival.
    EXPECT_EQ(cookie_header({{"a", "1"}, {"b", "2"}}), "a=1; b=2");
}

// A cookie that could not go back in a header is ignored as it arrives, so
// it cannot break every later request; the debug log names it. A tab inside
// a value is no such character: browsers keep that cookie.
TEST(CookieJar, IgnoresCookiesWithControlCharacters) {
    // The lines about ignored cookies are debug lines, so the switch is forced on for this test.
    ForcedDebug debug(session_debug_switch(), true);
    // The old value shows that a refused cookie neither overwrites nor removes the one already
    // stored under its name.
    CookieJar jar{{"a", "old"}};
    test::LogCapture log;
    // Covers CR, LF, 0x01 and DEL, in a name as well as in values. The two UTF-8 bytes of the last
    // cookie are no control characters and pass unchanged.
    store_cookies(jar, answer_with_cookies({"a=b\rc; Path=/", "x\x01y=1", "lf=1\n2", "del=v\x7f", "tab=a\tb",
                                            "ok=1; Path=/", "utf8=\xC3\xA9"}));
    auto lines = log.lines();
    EXPECT_EQ(jar, (CookieJar{{"a", "old"}, {"ok", "1"}, {"tab", "a\tb"}, {"utf8", "\xC3\xA9"}}));
    // The name is logged in quotes with its control character escaped, so a cookie cannot put a
    // raw one into the log.
    EXPECT_THAT(lines, ElementsAre("[auth] Ignored cookie \"a\": a control character in its name or value",
                                   "[auth] Ignored cookie \"x\\u{1}y\": a control character in its name or value",
                                   "[auth] Ignored cookie \"lf\": a control character in its name or value",
                                   "[auth] Ignored cookie \"del\": a control character in its name or value"));
}

// A broker operation sends all 16 browser headers in order, after the
// client's Host and User-Agent; an empty jar still sends an empty Cookie.
TEST(HttpSession, BrokerOperationsSendTheBrowserHeadersInOrder) {
    FakeDxTrade server;
    server.set_route("GET", "/probe", Reply::json("{}"));
    // The extra slashes must vanish, or the request path, Origin and Referer checked below would
    // not match.
    DxTradeBroker broker = broker_at(server.base_url() + "//");
    auto sent = HttpClient{}.send({"GET", broker.base_url() + "/probe", broker.default_headers(), std::nullopt});
    ASSERT_TRUE(sent.has_value()) << sent.error().transport_error;

    auto requests = server.requests_to("GET", "/probe");
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_THAT(r.header_names(),
                ElementsAre("Host", "User-Agent", "Content-Type", "Accept", "Accept-Language", "Accept-Encoding",
                            "X-Requested-With", "X-CSRF-Token", "X-Atmosphere-tracking-id", "Sec-CH-UA",
                            "Sec-CH-UA-Mobile", "Sec-CH-UA-Platform", "Sec-Fetch-Dest", "Sec-Fetch-Mode",
                            "Sec-Fetch-Site", "Origin", "Referer", "Cookie"));
    EXPECT_EQ(r.header("User-Agent"), std::string(CHROME_USER_AGENT));
    // The line above compares the header with the same constant that produced it; the length also
    // catches an accidental edit of the constant itself.
    EXPECT_EQ(std::string(CHROME_USER_AGENT).size(), 101u);
    EXPECT_EQ(r.header("Sec-CH-UA"), R"("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")");
    EXPECT_EQ(r.header("Sec-CH-UA-Platform"), "\"Linux\"");
    EXPECT_EQ(r.header("Origin"), server.base_url());
    EXPECT_EQ(r.header("Referer"), server.base_url() + "/");
    // The name list above already proves that the header was sent, so this shows it present and
    // empty.
    EXPECT_EQ(r.header("Cookie"), "");
    EXPECT_EQ(r.header("X-CSRF-Token"), "tok-1");
    EXPECT_EQ(r.header("X-Atmosphere-tracking-id"), "track-1");
}

// The switch drops only the tracking id, 16 - 1 = 15. The login also drops the CSRF token, which
// leaves 14.
TEST(HttpSession, OtherRequestKindsSendTheirSubsets) {
    auto names = [](const HeaderPairs& h) {
        std::vector<std::string> out;
        for (auto& p : h) out.push_back(p.first);
        return out;
    };
    BrowserHeaderValues v{"https://x", "t", "id", "c=1"};
    EXPECT_EQ(browser_headers(BrowserRequest::AccountSwitch, v).size(), 15u);
    EXPECT_EQ(browser_headers(BrowserRequest::Login, v).size(), 14u);
    EXPECT_THAT(names(browser_headers(BrowserRequest::SettingsWrite, v)),
                ElementsAre("Content-Type", "X-CSRF-Token", "Cookie"));
    EXPECT_EQ(navigation_headers().size(), 11u);
    EXPECT_EQ(navigation_headers().back().first, "Upgrade-Insecure-Requests");
}

// A refused switch is logged and reported as success; its cookies are kept.
// The account id travels percent-encoded.
TEST(AccountSwitch, RefusalIsLoggedStoresCookiesAndSucceeds) {
    FakeDxTrade server;
    // The 403 carries a cookie, so one answer shows both that a status failure is not returned as
    // an error and that its cookies still reach the jar.
    server.set_route("POST", "/api/accounts/switch", Reply::text("denied", 403).with_cookie("SW=2; Path=/"));
    CookieJar jar{{"A", "1"}};
    test::LogCapture log;
    auto result = post_account_switch(HttpClient{}, server.base_url(), "tok", "ACC 1&x", jar);
    auto lines = log.lines();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(jar, (CookieJar{{"A", "1"}, {"SW", "2"}}));
    EXPECT_THAT(lines, ElementsAre("[auth] switch_account got 403 for account ACC 1&x: denied"));
    auto requests = server.requests_to("POST", "/api/accounts/switch");
    ASSERT_EQ(requests.size(), 1u);
    // Left raw, the '&' would end the parameter and start another. The log line above keeps the id
    // as given.
    EXPECT_EQ(requests[0].query, "accountId=ACC%201%26x");
    // The request carries the jar as it was before the answer, so SW is not in it yet.
    EXPECT_EQ(requests[0].header("Cookie"), "A=1");
    EXPECT_FALSE(requests[0].header("X-Atmosphere-tracking-id"));
    EXPECT_EQ(requests[0].body, "");
}

TEST(AccountSwitch, TransportFailureIsAnHttpErrorAndLeavesTheJar) {
    // Starting a server and letting it go out of scope yields a port on which it no longer
    // listens, so the connection fails.
    uint16_t dead_port;
    {
        FakeDxTrade gone;
        dead_port = gone.port();
    }
    CookieJar jar{{"A", "1"}};
    auto result = post_account_switch(HttpClient{}, "http://127.0.0.1:" + std::to_string(dead_port), "t", "A", jar);
    // Unlike a refusal by status, a request without an answer is an error.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, CoreError::Kind::Http);
    EXPECT_FALSE(result.error().text.empty());
    EXPECT_EQ(jar, (CookieJar{{"A", "1"}}));
}

TEST(HttpErrors, StatusFailureNamesStatusUrlAndBody) {
    FakeDxTrade server;
    // The failure keeps the URL that answered, /bad, so describe() can tell it from the one asked
    // and add the redirect note.
    server.set_route("GET", "/old", Reply::redirect(302, "/bad"));
    server.set_route("GET", "/bad", Reply::text("bad", 400));
    auto out = HttpClient{}.send({"GET", server.base_url() + "/old", {}, std::nullopt});
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().describe(server.base_url() + "/old"),
              server.base_url() + "/bad: status code 400 (redirected from " + server.base_url() + "/old)");
    EXPECT_EQ(http_status_error(out.error()).text, "HTTP 400 from " + server.base_url() + "/bad: bad");

    // With body_error set, text() gives no body, so the message ends right after the colon and
    // space. The failure is built by hand; nothing is sent.
    HttpFailure unreadable{HttpAnswer{500, "http://h/x", {}, "", std::string("cut")}, {}};
    EXPECT_EQ(http_status_error(unreadable).text, "HTTP 500 from http://h/x: ");
}

// gzip answers are decoded; five redirects are followed, a sixth is not.
TEST(HttpClient, DecodesGzipAndFollowsAtMostFiveRedirects) {
    FakeDxTrade server;
    Reply zipped = Reply::json(R"({"ok":true})");
    zipped.gzip = true;
    server.set_route("GET", "/z", zipped);
    // /r0 leads to /r1 and so on up to /r6. Starting at /r1 takes five redirects to the end,
    // starting at /r0 takes six.
    for (int i = 0; i < 6; ++i)
        server.set_route("GET", "/r" + std::to_string(i), Reply::redirect(302, "/r" + std::to_string(i + 1)));
    server.set_route("GET", "/r6", Reply::json("end"));
    server.set_route("GET", "/r1b", Reply::json("end"));

    auto z = HttpClient{}.send({"GET", server.base_url() + "/z", {{"Accept-Encoding", "gzip, deflate, br, zstd"}}, {}});
    ASSERT_TRUE(z.has_value());
    EXPECT_EQ(z->body, R"({"ok":true})");

    auto five = HttpClient{}.send({"GET", server.base_url() + "/r1", {}, {}});
    ASSERT_TRUE(five.has_value()) << five.error().transport_error;
    EXPECT_EQ(five->url, server.base_url() + "/r6");
    auto six = HttpClient{}.send({"GET", server.base_url() + "/r0", {}, {}});
    ASSERT_FALSE(six.has_value());
    // Running past the limit counts as a transport failure without an answer, not as a 302 status
    // failure.
    EXPECT_FALSE(six.error().is_status());
}

// Outside text must never add a header of its own; nothing is sent.
TEST(HttpClient, RefusesHeaderValuesWithLineBreaks) {
    FakeDxTrade server;
    server.set_route("GET", "/x", Reply::json("{}"));
    // The explicit length 3 keeps the NUL and the "b" after it; built from the bare literal, the
    // string would end at "a" and be valid.
    for (std::string bad : {std::string("abc\r\nX-Injected: yes"), std::string("a\nb"), std::string("a\0b", 3)}) {
        auto out = HttpClient{}.send({"GET", server.base_url() + "/x", {{"X-CSRF-Token", bad}}, {}});
        ASSERT_FALSE(out.has_value());
        // The text names the header but not its value, which may be a token.
        EXPECT_EQ(out.error().transport_error, "invalid header value for X-CSRF-Token");
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, IgnoresProxyVariables) {
    FakeDxTrade server;
    server.set_route("GET", "/x", Reply::json("{}"));
    // libcurl reads these variables by default, http_proxy in lower case only. The request
    // succeeds only if the client goes straight to the fake server.
    setenv("http_proxy", "http://127.0.0.1:9", 1);
    setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
    auto out = HttpClient{}.send({"GET", server.base_url() + "/x", {}, {}});
    // The environment belongs to the whole process, so the variables are cleared before the check
    // and do not reach later tests.
    unsetenv("http_proxy");
    unsetenv("ALL_PROXY");
    EXPECT_TRUE(out.has_value());
}

TEST(UrlText, PercentEncodesAllButUnreserved) {
    EXPECT_EQ(percent_encode("ACC-1_x.y~Z9"), "ACC-1_x.y~Z9");
    // Encoding works byte by byte: the two-byte "\xC3\xA9" becomes %C3%A9, and '/' is encoded as
    // well.
    EXPECT_EQ(percent_encode("a b&c=d#e/f?\xC3\xA9"), "a%20b%26c%3Dd%23e%2Ff%3F%C3%A9");
    // Only slashes at the very end go; those after the scheme and before "p" stay.
    EXPECT_EQ(trim_trailing_slashes("https://h:1/p//"), "https://h:1/p");
}

}  // namespace
}  // namespace qmx
