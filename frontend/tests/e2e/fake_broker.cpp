// A fake DXtrade server as a process, for driving the real window end to end.
// Prints "base_url <url>" once it listens, then answers one command per line on
// standard input until "quit" or end of input:
//   wait_order   -> "order <body>" once an order was posted (or "order timeout")
//   push_orders  -> pushes one filled order on the open stream, "pushed" (or "no stream")
#include <chrono>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "testing/fake_dxtrade/atmosphere_frames.hpp"
#include "testing/fake_dxtrade/dxtrade_script.hpp"
#include "testing/fake_dxtrade/fake_server.hpp"

namespace {

using namespace qmx::fake;

constexpr auto ORDER_WAIT = std::chrono::seconds(20);
constexpr const char* ACCOUNT = "ACC1";

nlohmann::json filled_order() {
    return nlohmann::json::array({{
        {"account", ACCOUNT},
        {"orderId", "O-77"},
        {"orderChainId", "CH-77"},
        {"type", "MARKET"},
        {"instrument", "AAPL"},
        {"status", "FILLED"},
        {"side", "BUY"},
        {"tif", "DAY"},
        {"quantity", 1},
        {"filledQuantity", 1},
        {"averagePrice", 188.5},
        {"transactionTime", "2024-01-02T14:30:00Z"},
        {"legs", nlohmann::json::array({{{"instrument", "AAPL"}, {"positionEffect", "OPENING"}}})},
    }});
}

}  // namespace

int main() {
    FakeDxTrade server;
    serve_login(server);
    server.set_route("POST", "/api/orders/single", Reply::json(R"({"orderId":"O-77"})"));
    server.queue_stream_script({StreamAction::send(tracking_frame(TRACKING_ID_1)),
                                StreamAction::send(accounts_frame(account_json(ACCOUNT, true), {account_json(ACCOUNT, true)})),
                                StreamAction::send(destinations_frame({"ABC_SHORT_LOCATE"}))});
    std::cout << "base_url " << server.base_url() << std::endl;

    std::string line;
    while (std::getline(std::cin, line) && line != "quit") {
        if (line == "wait_order") {
            if (server.wait_requests("POST", "/api/orders/single", 1, ORDER_WAIT))
                std::cout << "order " << server.requests_to("POST", "/api/orders/single").front().body << std::endl;
            else
                std::cout << "order timeout" << std::endl;
        } else if (line == "push_orders") {
            size_t streams = server.stream_count();
            if (streams == 0) {
                std::cout << "no stream" << std::endl;
                continue;
            }
            server.push(streams - 1, envelope_frame("ORDERS", ACCOUNT, filled_order()));
            std::cout << "pushed" << std::endl;
        } else {
            std::cout << "unknown " << line << std::endl;
        }
    }
    return 0;
}
