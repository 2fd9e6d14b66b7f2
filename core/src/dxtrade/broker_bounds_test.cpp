// How long DxTradeBroker's requests may wait on a server that sits on them,
// and what they answer then, against the fake server.
#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "dxtrade/answer_limits.hpp"
#include "dxtrade/broker.hpp"
#include "dxtrade/connect.hpp"
#include "dxtrade/dxtrade_test_support.hpp"
#include "dxtrade/ws/ws_test_support.hpp"
#include "testing/fake_dxtrade/dxtrade_script.hpp"
#include "testing/fake_dxtrade/fake_server.hpp"
#include "testing/fake_dxtrade/gzip.hpp"
#include "testing/order_texts.hpp"

namespace qmx {
namespace {

using qmx::test::place_texts;

using namespace qmx::fake;
using namespace std::chrono_literals;

std::shared_ptr<DxTradeBroker> bounded_broker(const FakeDxTrade& server, HttpTimeouts reads,
                                              std::chrono::milliseconds answer_timeout = 15'000ms) {
    DxTradeSessionFields fields{server.base_url(),   "csrf-1", "TRACK-1",    std::nullopt, HttpClient{}, CookieJar{},
                                std::string("ACC1"), false,    std::nullopt, std::nullopt};
    fields.answer_timeout = answer_timeout;
    fields.read_timeouts = reads;
    return std::make_shared<DxTradeBroker>(std::move(fields));
}

// Runs `call` on its own thread for at most `limit`. A call that overruns is
// a failure; the server is then stopped, which ends the call, so a hang
// fails the test instead of freezing it.
std::optional<std::string> bounded(std::unique_ptr<FakeDxTrade>& server, std::chrono::milliseconds limit,
                                   std::function<std::string()> call) {
    std::packaged_task<std::string()> task(std::move(call));
    auto answer = task.get_future();
    std::thread runner(std::move(task));
    bool in_time = answer.wait_for(limit) == std::future_status::ready;
    if (!in_time) server.reset();
    runner.join();
    if (!in_time) return std::nullopt;
    return answer.get();
}

struct Read {
    const char* what;
    const char* method;
    const char* path;
    std::function<std::string(DxTradeBroker&)> call;  // the error's display, or "ok"
};

template <class R>
std::string display_of(const R& r) {
    return r ? std::string("ok") : r.error().display();
}

const std::vector<Read>& reads() {
    static const std::vector<Read> all{
        {"Symbol search", "GET", "/api/suggest/multiasset",
         [](DxTradeBroker& b) { return display_of(b.search_symbol("AAPL")); }},
        {"Instrument info", "GET", "/api/instruments/info",
         [](DxTradeBroker& b) { return display_of(b.get_instrument_info("AAPL")); }},
        {"Quote subscription", "PUT", "/api/marketdata",
         [](DxTradeBroker& b) { return display_of(b.subscribe_quotes({"AAPL"})); }},
        {"Order history", "POST", "/api/orders/historyToOrders",
         [](DxTradeBroker& b) { return display_of(b.request_order_history(1000, 2000)); }},
    };
    return all;
}

// A read the server holds, drips or stalls after its headers ends within its
// bound, names what did not answer, and goes out once.
TEST(ReadBounds, EveryReadEndsWithinItsBound) {
    const std::string stalled = "the server stopped answering for 1 s";
    const std::string too_long = "no answer from the server within 2500 ms";
    // Which of the two bounds ends a silent read depends on how libcurl
    // averages the request bytes it sent; a dripping one only the bound in all ends.
    struct Server {
        const char* name;
        std::function<Reply()> reply;
        std::vector<std::string> why;
    };
    auto held = [] {
        Reply r = Reply::json("{}");
        r.hold = true;
        return r;
    };
    auto dripping = [] {
        Reply r = Reply::json(std::string(200, ' ') + "{}");
        r.drip_every = 300ms;
        return r;
    };
    auto headers_only = [] {
        Reply r = Reply::json("{\"root\":{}}");
        r.hold_body = true;
        return r;
    };
    const std::vector<Server> servers{
        {"held", held, {stalled, too_long}},
        {"dripping", dripping, {too_long}},
        {"stalled after its headers", headers_only, {stalled, too_long}},
    };
    for (const Read& read : reads()) {
        for (const Server& behaviour : servers) {
            SCOPED_TRACE(std::string(read.what) + ", " + behaviour.name);
            auto server = std::make_unique<FakeDxTrade>();
            server->set_route("PUT", "/api/instruments/subscribeInstrumentSymbols", Reply::json("{}"));
            server->set_route(read.method, read.path, behaviour.reply());
            auto broker = bounded_broker(*server, {1'000ms, 2'500ms});
            auto answer = bounded(server, 8s, [&] { return read.call(*broker); });
            ASSERT_TRUE(answer) << "no answer";
            std::string head = "HTTP error: " + std::string(read.what) + ": ";
            EXPECT_TRUE(std::any_of(behaviour.why.begin(), behaviour.why.end(), [&](const std::string& why) {
                return *answer == head + why;
            })) << *answer;
            EXPECT_EQ(server->requests_to(read.method, read.path).size(), 1u);
        }
    }
}

// A server that sits on a read and then closes the kept-alive connection is
// not asked again: the read ends there, sent once.
TEST(ReadBounds, AHeldReadIsNotSentAgain) {
    for (const Read& read : reads()) {
        SCOPED_TRACE(read.what);
        auto server = std::make_unique<FakeDxTrade>();
        server->set_route("PUT", "/api/instruments/subscribeInstrumentSymbols", Reply::json("{}"));
        // First answered, so the second goes out on the same, reused connection.
        server->queue_route(read.method, read.path, Reply::json("{}"));
        Reply closes = Reply::json("{}");
        closes.drop = true;
        closes.delay = 1'500ms;
        server->set_route(read.method, read.path, closes);
        auto broker = bounded_broker(*server, {std::chrono::milliseconds(20'000), std::chrono::milliseconds(20'000)});
        test::LogCapture log;
        auto answer = bounded(server, 15s, [&] {
            read.call(*broker);
            return read.call(*broker);
        });
        log.lines();
        ASSERT_TRUE(answer) << "no answer";
        EXPECT_EQ(*answer,
                  "HTTP error: " + std::string(read.what) + ": the connection closed before the server answered");
        EXPECT_EQ(server->requests_to(read.method, read.path).size(), 2u);
    }
}

// A change whose answer began but never finished: the server answered, what
// it said is not known, so the outcome is unknown and the trader checks.
TEST(ChangeBounds, AnAnswerThatStallsAfterItsHeadersIsOutcomeUnknown) {
    struct Change {
        const char* method;
        const char* path;
        std::function<std::string(DxTradeBroker&)> call;
        std::string text;
    };
    const std::vector<Change> changes{
        {"POST", "/api/orders/single",
         [](DxTradeBroker& b) {
             return display_of(place_texts(b, {"AAPL", "BUY", "MARKET", 1, std::nullopt, std::nullopt, "DAY"}));
         },
         "HTTP error: Order outcome unknown: the server's answer did not arrive whole within 800 ms; check the orders table"},
        {"DELETE", "/api/orders/cancel", [](DxTradeBroker& b) { return display_of(b.cancel_order("ACC1", "C-1")); },
         "HTTP error: Cancel outcome unknown: the server's answer did not arrive whole within 800 ms; check the orders table"},
        {"POST", "/api/positions/close", [](DxTradeBroker& b) { return display_of(b.close_position("P-1", "AAPL")); },
         "HTTP error: Close position outcome unknown: the server's answer did not arrive whole within 800 ms; check the "
         "positions table"},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.path);
        auto server = std::make_unique<FakeDxTrade>();
        server->set_route("POST", "/api/prospectiveMetrics/orders/single", Reply::json("{}"));
        Reply stalls = Reply::json(R"({"orderId":1})");
        stalls.hold_body = true;
        server->set_route(change.method, change.path, stalls);
        auto broker = bounded_broker(*server, {1'000ms, 2'000ms}, 800ms);
        test::LogCapture log;
        auto answer = bounded(server, 10s, [&] { return change.call(*broker); });
        log.lines();
        ASSERT_TRUE(answer) << "no answer";
        EXPECT_EQ(*answer, change.text);
        EXPECT_EQ(server->requests_to(change.method, change.path).size(), 1u);
    }
}

// The reads of one command share one bound: once the first has used it up,
// the second is not sent, and the text names the bound the trader waited.
TEST(ReadBounds, TheReadsOfOneCommandShareOneBound) {
    struct Pair {
        const char* first_method;
        const char* first_path;
        const char* second_method;
        const char* second_path;
        std::function<std::string(DxTradeBroker&)> call;
        std::string text;
    };
    const std::vector<Pair> pairs{
        {"PUT", "/api/instruments/subscribeInstrumentSymbols", "PUT", "/api/marketdata",
         [](DxTradeBroker& b) { return display_of(b.subscribe_quotes({"AAPL"})); },
         "HTTP error: Quote subscription: no answer from the server within 2500 ms"},
        // The search command looks the text up as an instrument when the search fails.
        {"GET", "/api/suggest/multiasset", "GET", "/api/instruments/info",
         [](DxTradeBroker& b) {
             (void)b.search_symbol("AAPL");
             return display_of(b.get_instrument_info("AAPL"));
         },
         "HTTP error: Instrument info: no answer from the server within 2500 ms"},
    };
    for (const Pair& pair : pairs) {
        SCOPED_TRACE(pair.second_path);
        auto server = std::make_unique<FakeDxTrade>();
        // Only the bound in all ends a read that drips.
        Reply dripping = Reply::json(std::string(200, ' ') + "{}");
        dripping.drip_every = 300ms;
        server->set_route(pair.first_method, pair.first_path, dripping);
        server->set_route(pair.second_method, pair.second_path, Reply::json("{}"));
        auto broker = bounded_broker(*server, {1'000ms, 2'500ms});
        auto answer = bounded(server, 8s, [&] { return pair.call(*broker); });
        ASSERT_TRUE(answer) << "no answer";
        EXPECT_EQ(*answer, pair.text);
        EXPECT_EQ(server->requests_to(pair.second_method, pair.second_path).size(), 0u);
    }
}

// A server that drips the login page or the login answer ends the connect
// within the bound in all, not only once it drips slower than the stall rule.
TEST(LoginBounds, ADrippingLoginEndsWithinItsBound) {
    test::ScopedLogin login;
    for (const auto& [method, path, what] :
         {std::tuple{"GET", "/", "Login page"}, std::tuple{"POST", "/api/auth/login", "Login"}}) {
        SCOPED_TRACE(what);
        auto server = std::make_unique<FakeDxTrade>();
        serve_paper_session(*server, "ACC1");
        Reply dripping = Reply::text(login_page("csrf-1") + std::string(300, ' '));
        dripping.drip_every = 50ms;
        server->set_route(method, path, dripping);
        DxTradeTimings timings = test::fast_timings();
        timings.http_stall_timeout = 1'000ms;
        timings.login_answer_timeout = 1'500ms;
        auto answer = bounded(server, 10s, [&] {
            auto session = dxtrade_connect(test::config_for(server->base_url(), "ACC1"), timings);
            return session ? std::string("connected") : session.error().display();
        });
        ASSERT_TRUE(answer) << "no answer";
        EXPECT_EQ(*answer, "HTTP error: " + std::string(what) + ": no answer from the server within 1500 ms");
    }
}

// An answer larger than its request's limit ends the transfer at the limit,
// however it comes: without end, under a huge Content-Length, or as a few
// KB that decode to far more. A change answers that its outcome is unknown.
TEST(AnswerLimits, AnAnswerPastItsLimitEndsTheTransfer) {
    test::ScopedLogin login;
    struct Request {
        const char* method;
        const char* path;
        std::size_t limit;
        std::function<std::string(const FakeDxTrade&)> call;
        std::string text;
    };
    auto through_broker = [](std::function<std::string(DxTradeBroker&)> call) {
        return [call](const FakeDxTrade& server) { return call(*bounded_broker(server, {10'000ms, 20'000ms})); };
    };
    auto connect = [](const FakeDxTrade& server) {
        auto session = dxtrade_connect(test::config_for(server.base_url(), "ACC1"), test::fast_timings());
        return session ? std::string("connected") : session.error().display();
    };
    const std::vector<Request> requests{
        {"GET", "/", LOGIN_PAGE_LIMIT, connect, "HTTP error: Login page: the server's answer is larger than 8 MiB"},
        {"POST", "/api/auth/login", JSON_ANSWER_LIMIT, connect,
         "HTTP error: Login: the server's answer is larger than 4 MiB"},
        {"GET", "/api/suggest/multiasset", JSON_ANSWER_LIMIT,
         through_broker([](DxTradeBroker& b) { return display_of(b.search_symbol("AAPL")); }),
         "HTTP error: Symbol search: the server's answer is larger than 4 MiB"},
        {"POST", "/api/orders/single", JSON_ANSWER_LIMIT, through_broker([](DxTradeBroker& b) {
             return display_of(place_texts(b, {"AAPL", "BUY", "MARKET", 1, std::nullopt, std::nullopt, "DAY"}));
         }),
         "HTTP error: Order outcome unknown: the server's answer is larger than 4 MiB; check the orders table"},
        {"POST", "/api/orders/historyToOrders", ORDER_HISTORY_LIMIT,
         through_broker([](DxTradeBroker& b) { return display_of(b.request_order_history(1000, 2000)); }),
         "HTTP error: Order history: the server's answer is larger than 64 MiB"},
    };
    for (const Request& request : requests) {
        const std::uint64_t flood = 2 * request.limit + 16 * MIB;
        const std::string zeros(64 * 1024, '\0');
        Reply stacked = Reply::text(gzip_compress(gzip_compress_repeated(zeros, flood / zeros.size())));
        stacked.with_header("Content-Encoding", "gzip, gzip");
        const std::vector<std::pair<const char*, Reply>> answers{
            {"endless chunks", Reply::chunked_flood(flood)},
            {"huge Content-Length", Reply::declared_flood(std::uint64_t(1) << 31, flood)},
            {"stacked gzip", stacked},
        };
        for (const auto& [how, reply] : answers) {
            SCOPED_TRACE(std::string(request.path) + ", " + how);
            auto server = std::make_unique<FakeDxTrade>();
            serve_paper_session(*server, "ACC1");
            server->set_route("POST", "/api/prospectiveMetrics/orders/single", Reply::json("{}"));
            server->set_route(request.method, request.path, reply);
            test::LogCapture log;
            auto answer = bounded(server, 30s, [&] { return request.call(*server); });
            log.lines();
            ASSERT_TRUE(answer) << "no answer";
            EXPECT_EQ(*answer, request.text);
            // What the server got out before the client let go: the limit and
            // what the sockets hold, never the whole flood.
            EXPECT_LT(server->flood_bytes_sent(), flood);
        }
    }
}

}  // namespace
}  // namespace qmx
