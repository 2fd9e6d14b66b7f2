// Which account DxTradeBroker's orders are for while and after the selected
// account changes, against the fake server.
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include "dxtrade/broker.hpp"
#include "dxtrade/ws/ws_test_support.hpp"
#include "testing/fake_dxtrade/fake_server.hpp"
#include "testing/order_texts.hpp"

namespace qmx {
namespace {

using qmx::test::place_texts;

using namespace qmx::fake;
using namespace std::chrono_literals;

std::shared_ptr<DxTradeBroker> broker_on(const FakeDxTrade& server, std::chrono::milliseconds answer_timeout = 15'000ms,
                                         std::function<void()> on_jar_wait = {}) {
    DxTradeSessionFields fields{
        server.base_url(),   "csrf-1", "TRACK-1",    std::nullopt, HttpClient{}, CookieJar{{"DXACCOUNT", "ACC1"}},
        std::string("ACC1"), false,    std::nullopt, std::nullopt};
    fields.answer_timeout = answer_timeout;
    fields.on_jar_wait = std::move(on_jar_wait);
    return std::make_shared<DxTradeBroker>(std::move(fields));
}

// A switch answer that sets the session's account cookie.
Reply switched_to(const std::string& account) {
    return Reply::json("").with_cookie("DXACCOUNT=" + account + "; Path=/");
}

Reply held_json() {
    Reply r = Reply::json("");
    r.hold = true;
    return r;
}

void serve_orders(FakeDxTrade& server) {
    server.set_route("POST", "/api/prospectiveMetrics/orders/single", Reply::json("{}"));
    server.set_route("POST", "/api/orders/single", Reply::json(R"({"orderId":1})"));
}

std::string place(DxTradeBroker& broker) {
    auto r = place_texts(broker, {"AAPL", "BUY", "MARKET", 1, std::nullopt, std::nullopt, "DAY"});
    return r ? *r : r.error().display();
}

using Accounts = std::pair<std::string, std::string>;

// What the last order sent says: its payload's account and its DXACCOUNT cookie.
Accounts last_order_accounts(const FakeDxTrade& server) {
    auto orders = server.requests_to("POST", "/api/orders/single");
    if (orders.empty()) return {};
    std::string account = nlohmann::json::parse(orders.back().body)["accountId"].get<std::string>();
    std::string cookie = orders.back().header("Cookie").value_or("");
    auto at = cookie.find("DXACCOUNT=");
    std::string cookie_account = at == std::string::npos ? "" : cookie.substr(at + 10, cookie.find(';', at) - at - 10);
    return {account, cookie_account};
}

// An order placed while a switch is under way is wholly for one account: its
// payload and its cookies name the same one.
TEST(SelectedAccount, AnOrderDuringASwitchIsForOneAccount) {
    FakeDxTrade server;
    serve_orders(server);
    Reply switched = switched_to("ACC2");
    switched.hold = true;
    server.set_route("POST", "/api/accounts/switch", switched);
    std::promise<void> order_waits;
    std::once_flag once;
    auto broker = broker_on(server, 15'000ms, [&] { std::call_once(once, [&] { order_waits.set_value(); }); });
    test::LogCapture log;

    auto switching = std::async(std::launch::async, [&] { return broker->switch_account("ACC2").has_value(); });
    ASSERT_TRUE(server.wait_held(1));
    auto ordering = std::async(std::launch::async, [&] { return place(*broker); });
    // The order is under way, waiting for the jar, when the switch is answered.
    bool waited = order_waits.get_future().wait_for(10s) == std::future_status::ready;
    server.release_held();
    ASSERT_TRUE(waited);
    EXPECT_TRUE(switching.get());
    EXPECT_EQ(ordering.get(), R"({"orderId":1})");
    log.lines();
    EXPECT_EQ(last_order_accounts(server), Accounts("ACC2", "ACC2"));
}

// After a switch that failed, the account the stream reports (the one the
// page shows) is where orders go, also when it came during the switch; a
// switch that is answered settles the account again.
TEST(SelectedAccount, AfterAFailedSwitchTheShownAccountDecides) {
    FakeDxTrade server;
    serve_orders(server);
    server.queue_route("POST", "/api/accounts/switch", held_json());
    server.queue_route("POST", "/api/accounts/switch", switched_to("ACC2"));
    server.queue_route("POST", "/api/accounts/switch", held_json());
    server.set_route("POST", "/api/accounts/switch", Reply::json(""));
    auto broker = broker_on(server, 600ms);
    test::LogCapture log;

    // Reported after the time-out.
    auto unknown = broker->switch_account("ACC2");
    ASSERT_FALSE(unknown.has_value());
    EXPECT_TRUE(unknown.error().text.starts_with("Account switch outcome unknown: ")) << unknown.error().text;
    EXPECT_EQ(broker->account_id(), "ACC1");
    broker->current_account_shown("ACC2");
    EXPECT_EQ(broker->account_id(), "ACC2");
    place(*broker);
    EXPECT_EQ(last_order_accounts(server), Accounts("ACC2", "ACC2"));

    // Reported while the switch waits for its answer.
    auto during = std::async(std::launch::async, [&] { return broker->switch_account("ACC3").has_value(); });
    ASSERT_TRUE(server.wait_requests("POST", "/api/accounts/switch", 3));
    broker->current_account_shown("ACC3");
    EXPECT_FALSE(during.get());
    EXPECT_EQ(broker->account_id(), "ACC3");

    // An answered switch decides; a later report of the old account does not undo it.
    ASSERT_TRUE(broker->switch_account("ACC1").has_value());
    broker->current_account_shown("ACC3");
    EXPECT_EQ(broker->account_id(), "ACC1");
    server.release_held();
    log.lines();
}

// What the switch requests asked for, in order.
std::vector<std::string> switch_targets(const FakeDxTrade& server) {
    std::vector<std::string> out;
    for (const auto& r : server.requests_to("POST", "/api/accounts/switch")) out.push_back(r.query);
    return out;
}

// A switch whose answer was lost but which the stream confirmed left the jar
// with the old account's cookies: before the next order the switch is posted
// once more for the confirmed account, and only its answer lets orders go,
// payload and cookie for the one account.
TEST(SelectedAccount, AConfirmedUnknownSwitchIsPostedOnceMoreBeforeAnOrder) {
    FakeDxTrade server;
    serve_orders(server);
    server.queue_route("POST", "/api/accounts/switch", held_json());
    server.set_route("POST", "/api/accounts/switch", switched_to("ACC2"));
    auto broker = broker_on(server, 600ms);
    test::LogCapture log;

    ASSERT_FALSE(broker->switch_account("ACC2").has_value());
    broker->current_account_shown("ACC2");
    EXPECT_EQ(place(*broker), R"({"orderId":1})");
    EXPECT_EQ(switch_targets(server), (std::vector<std::string>{"accountId=ACC2", "accountId=ACC2"}));
    EXPECT_EQ(last_order_accounts(server), Accounts("ACC2", "ACC2"));
    // Settled: the next order goes without another switch.
    EXPECT_EQ(place(*broker), R"({"orderId":1})");
    EXPECT_EQ(server.requests_to("POST", "/api/accounts/switch").size(), 2u);
    EXPECT_EQ(server.requests_to("POST", "/api/orders/single").size(), 2u);
    EXPECT_EQ(last_order_accounts(server), Accounts("ACC2", "ACC2"));
    server.release_held();
    log.lines();
}

// Posted again and not answered: the order is refused with the switch's
// text and nothing is sent, also for the orders after it, until the stream
// confirms again.
TEST(SelectedAccount, AnOrderWaitsForTheSwitchPostedAgain) {
    FakeDxTrade server;
    serve_orders(server);
    server.queue_route("POST", "/api/accounts/switch", held_json());
    server.queue_route("POST", "/api/accounts/switch", held_json());
    server.set_route("POST", "/api/accounts/switch", switched_to("ACC2"));
    auto broker = broker_on(server, 600ms);
    test::LogCapture log;
    const std::string unknown =
        "HTTP error: Account switch outcome unknown: no answer from the server within 600 ms; "
        "check the selected account";

    ASSERT_FALSE(broker->switch_account("ACC2").has_value());
    broker->current_account_shown("ACC2");
    auto close = [&] {
        auto closed = broker->close_position("pc-1", "AAPL");
        return closed ? *closed : closed.error().display();
    };
    // The first order waits for the switch posted again; the close and the
    // order after it are refused at once.
    EXPECT_EQ(place(*broker), unknown);
    EXPECT_EQ(close(), unknown);
    EXPECT_EQ(place(*broker), unknown);
    EXPECT_EQ(server.requests_to("POST", "/api/accounts/switch").size(), 2u);
    EXPECT_TRUE(server.requests_to("POST", "/api/orders/single").empty());
    EXPECT_TRUE(server.requests_to("POST", "/api/prospectiveMetrics/orders/single").empty());
    EXPECT_TRUE(server.requests_to("POST", "/api/positions/close").empty());

    broker->current_account_shown("ACC2");
    EXPECT_EQ(place(*broker), R"({"orderId":1})");
    EXPECT_EQ(server.requests_to("POST", "/api/accounts/switch").size(), 3u);
    EXPECT_EQ(last_order_accounts(server), Accounts("ACC2", "ACC2"));
    server.release_held();
    log.lines();
}

}  // namespace
}  // namespace qmx
