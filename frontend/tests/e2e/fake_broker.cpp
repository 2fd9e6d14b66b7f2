// A fake DXtrade server as a process, for driving the real window end to end.
// Prints "base_url <url>" once it listens, then answers one command per line on
// standard input until "quit" or end of input:
//   wait_order [n] -> "order <body>" of the n-th order (1 when not given) once it was
//                     posted (or "order timeout")
//   push_orders    -> pushes one filled order on the open stream, "pushed" (or "no stream")
//   push_quote     -> pushes an AAPL quote (bid 187.10, ask 187.30), "pushed"
//   push_locate    -> pushes a short-locate offer for GME expiring in two minutes, "pushed"
#include <charconv>
#include <chrono>
#include <cstdint>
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

nlohmann::json aapl_quote() {
    return nlohmann::json::array({{{"symbol", "AAPL"}, {"bid", 187.1}, {"ask", 187.3}, {"markPrice", 187.2}}});
}

nlohmann::json locate_offer() {
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    return nlohmann::json::array({{
        {"orderId", 501},
        {"state", "LOCATE_OFFER_RECEIVED"},
        {"symbol", "GME"},
        {"requestedQuantity", 1000},
        {"provider", "ABC_SHORT_LOCATE"},
        {"offerQuantity", 1000},
        {"offerPrice", 0.0125},
        {"totalPrice", 12.5},
        {"expiresIn", static_cast<std::int64_t>(now) + 120000},
        {"createdTime", static_cast<std::int64_t>(now)},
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

    auto push = [&](std::string_view type, const nlohmann::json& account, const nlohmann::json& body) {
        size_t streams = server.stream_count();
        if (streams == 0) {
            std::cout << "no stream" << std::endl;
            return;
        }
        server.push(streams - 1, envelope_frame(type, account, body));
        std::cout << "pushed" << std::endl;
    };
    std::string line;
    while (std::getline(std::cin, line) && line != "quit") {
        if (line == "wait_order" || line.starts_with("wait_order ")) {
            size_t n = 1;
            if (line != "wait_order") std::from_chars(line.data() + 11, line.data() + line.size(), n);
            if (n > 0 && server.wait_requests("POST", "/api/orders/single", n, ORDER_WAIT))
                std::cout << "order " << server.requests_to("POST", "/api/orders/single").at(n - 1).body << std::endl;
            else
                std::cout << "order timeout" << std::endl;
        } else if (line == "push_orders") {
            push("ORDERS", ACCOUNT, filled_order());
        } else if (line == "push_quote") {
            push("QUOTE", nullptr, aapl_quote());
        } else if (line == "push_locate") {
            push("SHORT_LOCATE_ORDER", ACCOUNT, locate_offer());
        } else {
            std::cout << "unknown " << line << std::endl;
        }
    }
    return 0;
}
