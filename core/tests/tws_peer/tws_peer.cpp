// The fake TWS server as a standalone process, for the cross-check with an
// independent TWS client (the npm package @stoqey/ib). It serves a fixed
// scenario at the server version given, reports its port, and obeys one
// command per line on standard input:
//   frames          print every frame received so far, and any fixture errors
//   ours <json>     connect our own client and send the same order, cancel and
//                   contract-details request the peer sent
//   quit            stop (so does the end of input)
// Every answer is one JSON line on standard output.
//
// Built as its own executable (a .cc file, so the area library leaves it out).

#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "ibkr/tws/client.hpp"
#include "testing/fake_tws/fake_tws.hpp"

namespace {

using namespace qmx;
using fake_tws::FakeTwsScript;

FakeTwsScript scenario(int version) {
    FakeTwsScript s;
    s.server_version = version;
    s.accounts = {"DU111", "DU222"};
    s.next_valid_id = 100;
    s.positions = {{"DU111", 265598, "AAPL", "100", "150.5"},
                   {"DU111", 4242, "SHRT", "-50", "25.5"},
                   {"DU222", 272093, "MSFT", "0.5", "300"}};
    s.summary = {{"DU111", "NetLiquidation", "1.5e3", "USD"}, {"DU111", "AccountType", "INDIVIDUAL", ""}};
    fake_tws::FakeOrder o;
    o.order_id = 7;
    s.open_orders = {fake_tws::open_order_message(o, version),
                     fake_tws::order_status_message({7, "Submitted", "0", "100", "0", 1000, 0})};
    s.symbols = std::vector<fake_tws::FakeDescription>{
        {265598, "AAPL", "STK", "NASDAQ", "USD", {"OPT", "WAR"}, "APPLE INC"}};
    s.details = {fake_tws::FakeDetails{}};
    s.pnl_updates = {{"12.5", "100", "-3"}};
    return s;
}

nlohmann::json frames_json(const fake_tws::FakeTws& fake) {
    nlohmann::json frames = nlohmann::json::array();
    for (const auto& f : fake.received()) frames.push_back({{"connection", f.connection}, {"fields", f.fields}});
    return {{"frames", frames}, {"fixture_errors", fake.fixture_errors()}};
}

nlohmann::json ours(const fake_tws::FakeTws& fake, const nlohmann::json& order) {
    auto client = tws::TwsClient::connect(fake.address(), 99);
    if (!client) return {{"error", client.error().text}};
    tws::StockOrder o;
    o.symbol = order.at("symbol");
    o.action = order.at("action") == "SELL" ? Side::Sell : Side::Buy;
    o.quantity = order.at("quantity");
    o.order_type = order.at("orderType") == "LMT" ? tws::OrderKind::Limit : tws::OrderKind::Market;
    if (order.contains("lmtPrice")) o.limit_price = order.at("lmtPrice").get<double>();
    o.tif = order.at("tif") == "GTC"   ? tws::OrderTif::Gtc
            : order.at("tif") == "IOC" ? tws::OrderTif::Ioc
                                       : tws::OrderTif::Day;
    o.account = order.at("account");
    auto id = (*client)->place_order(o);
    if (!id) return {{"error", id.error().text}};
    auto cancel = (*client)->cancel_order(order.at("cancelId").get<int>());
    // Read up to TWS's confirmation; the stream itself runs until its deadline.
    while (cancel) {
        auto item = cancel->next();
        if (!item) break;
        auto* status = std::get_if<tws::OrderStatusReport>(&*item);
        if (status && status->status == "Cancelled") break;
    }
    auto details = (*client)->contract_details(o.symbol);
    return {{"order_id", *id}, {"details", details ? static_cast<int>(details->size()) : -1}};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: tws_peer <server version>\n";
        return 2;
    }
    int version = std::stoi(argv[1]);
    fake_tws::FakeTws fake(scenario(version));
    std::cout << nlohmann::json{{"port", fake.port()}}.dump() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        try {
            if (line == "frames") {
                std::cout << frames_json(fake).dump() << std::endl;
            } else if (line.starts_with("ours ")) {
                std::cout << ours(fake, nlohmann::json::parse(line.substr(5))).dump() << std::endl;
            } else if (line == "quit") {
                break;
            } else {
                std::cout << nlohmann::json{{"error", "unknown command"}}.dump() << std::endl;
            }
        } catch (const std::exception& e) {
            std::cout << nlohmann::json{{"error", e.what()}}.dump() << std::endl;
        }
    }
    return 0;
}
