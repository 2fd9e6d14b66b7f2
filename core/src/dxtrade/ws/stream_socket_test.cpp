// What a refused or redirected stream upgrade says, against the fake server.
#include <gtest/gtest.h>

#include "dxtrade/dxtrade_test_support.hpp"
#include "dxtrade/ws/connection.hpp"
#include "testing/fake_dxtrade/fake_server.hpp"

namespace qmx {
namespace {

using namespace qmx::fake;

// The server's reason phrase and Location reach the connect error as text
// the page can show: a byte that is not UTF-8 (Latin-1 here) is U+FFFD.
TEST(StreamUpgrade, WhatTheServerSaidIsUtf8InTheError) {
    Reply refused = Reply::text("", 403);
    refused.reason = "Verboten f\xFCr Sie";
    struct Case {
        FakeServerOptions options;
        Reply reply;
        std::string text;
    };
    for (const Case& c : {
             Case{{}, refused, "HTTP error: 403 Verboten f\uFFFDr Sie"},
             Case{{},
                  Reply::redirect(302, "f\xFCp://elsewhere/"),
                  "Bad redirect location: URL scheme not supported: f\uFFFDp"},
             Case{{.tls = true},
                  Reply::redirect(302, "ws://h\xF6st:81/"),
                  "Stream redirect to ws://h\uFFFDst:81 refused: redirect from wss to ws"},
         }) {
        SCOPED_TRACE(c.text);
        FakeDxTrade server(c.options);
        server.queue_route("GET", "/client/connector", c.reply);
        auto opened = ws_connect(server.base_url(), "",
                                 StreamSettings{test::fast_timings(), server.certificate_file()});
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error(), CoreError::websocket(c.text));
    }
}

}  // namespace
}  // namespace qmx
