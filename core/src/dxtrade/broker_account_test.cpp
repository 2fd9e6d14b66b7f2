// Which account DxTradeBroker's orders are for while and after the selected
// account changes, against the fake server.
#include <chrono>
#include <future>
#include <thread>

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

std::shared_ptr<DxTradeBroker> broker_on(const FakeDxTrade& server, std::chrono::milliseconds answer_timeout = 15'000ms) {
    DxTradeSessionFields fields{server.base_url(), "csrf-1", "TRACK-1", std::nullopt, HttpClient{},
                                CookieJar{{"DXACCOUNT", "ACC1"}}, std::string("ACC1"), false, std::nullopt,
                                std::nullopt};
    fields.answer_timeout = answer_timeout;
    return std::make_shared<DxTradeBroker>(std::move(fields));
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
    Reply switched = Reply::json("").with_cookie("DXACCOUNT=ACC2; Path=/");
    switched.hold = true;
    server.set_route("POST", "/api/accounts/switch", switched);
    auto broker = broker_on(server);
    test::LogCapture log;

    auto switching = std::async(std::launch::async, [&] { return broker->switch_account("ACC2").has_value(); });
    ASSERT_TRUE(server.wait_requests("POST", "/api/accounts/switch", 1));
    auto ordering = std::async(std::launch::async, [&] { return place(*broker); });
    std::this_thread::sleep_for(300ms);  // the order is under way when the switch is answered
    server.release_held();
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
    Reply held = Reply::json("");
    held.hold = true;
    server.queue_route("POST", "/api/accounts/switch", held);
    server.queue_route("POST", "/api/accounts/switch", held);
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
    EXPECT_EQ(last_order_accounts(server).first, "ACC2");

    // Reported while the switch waits for its answer.
    auto during = std::async(std::launch::async, [&] { return broker->switch_account("ACC3").has_value(); });
    ASSERT_TRUE(server.wait_requests("POST", "/api/accounts/switch", 2));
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

}  // namespace
}  // namespace qmx
