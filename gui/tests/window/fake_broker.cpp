// A fake DXtrade server as a process, for driving the real window end to end.
// Prints "base_url <url>" once it listens, then answers one command per line on
// standard input until "quit" or end of input:
//   wait_order [n] -> "order <body>" of the n-th order (1 when not given) once it was
//                     posted (or "order timeout")
//   push_orders    -> pushes one filled order on the open stream, "pushed" (or "no stream")
//   push_quote     -> pushes an AAPL quote (bid 187.10, ask 187.30), "pushed"
//   push_quote <symbol> <bid> <ask> -> pushes that quote, "pushed"
//   count <method> <path> -> "count <n>": the requests made so far to that route
//   push_locate    -> pushes a short-locate offer for GME expiring in two minutes, "pushed"
//   push_wide      -> pushes positions, orders in every status and finished locate requests
//                     with the widest figures of each column, "pushed"
#include <charconv>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <string>
#include <tuple>
#include <vector>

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

nlohmann::json quote(const std::string& symbol, double bid, double ask) {
    return nlohmann::json::array({{{"symbol", symbol}, {"bid", bid}, {"ask", ask}, {"markPrice", (bid + ask) / 2}}});
}

// The words of a command line after its name.
std::vector<std::string> words_after_name(const std::string& line) {
    std::vector<std::string> words;
    size_t at = line.find(' ');
    while (at != std::string::npos) {
        size_t next = line.find(' ', at + 1);
        words.push_back(line.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
        at = next;
    }
    return words;
}

double number_of(const std::string& word) {
    double value = 0;
    std::from_chars(word.data(), word.data() + word.size(), value);
    return value;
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

// The widest texts each column meets: sizes in the tens of millions, prices in five
// digits and below a cent, a seven-figure loss, the longest statuses, the latest time of day.
constexpr const char* WIDE_TIME = "2024-01-02T22:59:";
constexpr std::int64_t WIDE_LOCATE_TIME = 1704236399000;  // 2024-01-02T22:59:59Z

nlohmann::json wide_order(int n, const std::string& symbol, const std::string& side, const std::string& effect,
                          const std::string& status, const std::string& type, double quantity, double price) {
    std::string seconds = n < 10 ? "0" : "";
    seconds += std::to_string(n % 60);
    double signed_quantity = side == "SELL" ? -quantity : quantity;
    return {
        {"account", ACCOUNT},
        {"orderId", "W-" + std::to_string(n)},
        {"orderChainId", "WC-" + std::to_string(n)},
        {"type", type},
        {"instrument", symbol},
        {"status", status},
        {"side", side},
        {"tif", "GTC"},
        {"quantity", signed_quantity},
        {"filledQuantity", signed_quantity},
        {"limitPrice", price},
        {"averagePrice", price},
        {"transactionTime", WIDE_TIME + seconds + "Z"},
        {"legs", nlohmann::json::array({{{"instrument", symbol}, {"positionEffect", effect}}})},
    };
}

nlohmann::json wide_orders() {
    const std::vector<std::string> statuses{"PARTIALLY_FILLED", "CANCELLED", "REJECTED", "EXPIRED",
                                            "COMPLETED",        "FILLED",    "WORKING"};
    const std::vector<std::string> types{"STOP_LIMIT", "MARKET", "LIMIT"};
    const std::vector<double> quantities{25000000, 100000, 1000};
    const std::vector<double> prices{12345.67, 0.0021, 187.54};
    auto orders = nlohmann::json::array();
    // A long opened at 187.54 and sold at 150.42: a loss of 3712000.00.
    orders.push_back(wide_order(0, "GOOGL", "BUY", "OPENING", "FILLED", "LIMIT", 100000, 187.54));
    orders.push_back(wide_order(1, "GOOGL", "SELL", "CLOSING", "FILLED", "LIMIT", 100000, 150.42));
    for (int n = 2; n < 44; ++n) {
        size_t i = static_cast<size_t>(n);
        orders.push_back(wide_order(n, i % 2 ? "AITX" : "BRK.B", i % 2 ? "SELL" : "BUY", "OPENING",
                                    statuses[i % statuses.size()], types[i % types.size()],
                                    quantities[i % quantities.size()], prices[i % prices.size()]));
    }
    return orders;
}

nlohmann::json wide_positions() {
    auto positions = nlohmann::json::array();
    for (int n = 0; n < 12; ++n) {
        std::string symbol = "WIDE" + std::to_string(n);
        double quantity = n % 2 ? -25000000 : 25000000;
        positions.push_back({
            {"uid", "WP-" + std::to_string(n)},
            {"accountId", ACCOUNT},
            {"positionKey", {{"instrumentId", 9000 + n}, {"positionCode", "WPC-" + std::to_string(n)}}},
            {"symbol", symbol},
            {"quantity", quantity},
            {"cost", quantity * 187.5},
            {"costBasis", n % 3 ? 187.5 : 0.0021},
        });
    }
    return positions;
}

nlohmann::json wide_locates() {
    auto locates = nlohmann::json::array();
    int id = 600;
    const std::vector<std::string> states{"LOCATE_OFFER_ACCEPTED", "REJECTED", "EXPIRED", "PRICE_INQUIRED"};
    // Enough of them for the pane to scroll its history under the column headers.
    for (size_t n = 0; n < 12; ++n) {
        locates.push_back({
            {"orderId", id++},
            {"state", states[n % states.size()]},
            {"symbol", "GME"},
            {"requestedQuantity", 1000000},
            {"provider", "ABC_SHORT_LOCATE"},
            {"offerQuantity", 1000000},
            {"offerPrice", 0.0125},
            {"totalPrice", 12500},
            {"createdTime", WIDE_LOCATE_TIME},
        });
    }
    return locates;
}

nlohmann::json wide_declined_locate() {
    return {{"id", "620"},
            {"symbol", "GME"},
            {"status", "DECLINED"},
            {"requestedQuantity", 1000000},
            {"ratePerShare", 0.0125},
            {"createdTime", WIDE_LOCATE_TIME}};
}

}  // namespace

int main() {
    FakeDxTrade server;
    serve_login(server);
    server.set_route("POST", "/api/orders/single", Reply::json(R"({"orderId":"O-77"})"));
    // A search finds the match for its text among these, else the first.
    server.set_route("GET", "/api/suggest/multiasset",
                     Reply::json(R"({"root":{"suggests":[{"id":21,"name":"XYZ","description":"XYZ Corp"},)"
                                 R"({"id":22,"name":"AITX","description":"Artificial Intelligence Technology"}]}})"));
    server.set_route("PUT", "/api/instruments/subscribeInstrumentSymbols", Reply::json("{}"));
    server.set_route("PUT", "/api/marketdata", Reply::json("{}"));
    server.queue_stream_script(
        {StreamAction::send(tracking_frame(TRACKING_ID_1)),
         StreamAction::send(accounts_frame(account_json(ACCOUNT, true), {account_json(ACCOUNT, true)})),
         StreamAction::send(destinations_frame({"ABC_SHORT_LOCATE"}))});
    std::cout << "base_url " << server.base_url() << std::endl;

    auto push_all = [&](const std::vector<std::tuple<std::string_view, nlohmann::json, nlohmann::json>>& frames) {
        size_t streams = server.stream_count();
        if (streams == 0) {
            std::cout << "no stream" << std::endl;
            return;
        }
        for (const auto& [type, account, body] : frames) server.push(streams - 1, envelope_frame(type, account, body));
        std::cout << "pushed" << std::endl;
    };
    auto push = [&](std::string_view type, const nlohmann::json& account, const nlohmann::json& body) {
        push_all({{type, account, body}});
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
            push("QUOTE", nullptr, quote("AAPL", 187.1, 187.3));
        } else if (auto words = words_after_name(line); line.starts_with("push_quote ") && words.size() == 3) {
            push("QUOTE", nullptr, quote(words[0], number_of(words[1]), number_of(words[2])));
        } else if (line.starts_with("count ") && words.size() == 2) {
            std::cout << "count " << server.requests_to(words[0], words[1]).size() << std::endl;
        } else if (line == "push_locate") {
            push("SHORT_LOCATE_ORDER", ACCOUNT, locate_offer());
        } else if (line == "push_wide") {
            push_all({{"POSITIONS", ACCOUNT, wide_positions()},
                      {"ORDERS", ACCOUNT, wide_orders()},
                      {"SHORT_LOCATE_ORDER", ACCOUNT, wide_locates()},
                      {"SHORT_LOCATE_UPDATE", ACCOUNT, wide_declined_locate()}});
        } else {
            std::cout << "unknown " << line << std::endl;
        }
    }
    return 0;
}
