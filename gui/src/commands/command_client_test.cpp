#include "commands/command_client.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <sstream>

#include "commands/command_test_support.hpp"

namespace qmx::gui {
namespace {

using namespace testing;
using nlohmann::json;

std::vector<json> run_lines(const std::shared_ptr<GuiState>& state, const std::string& input) {
    std::istringstream in(input);
    std::ostringstream out;
    EXPECT_EQ(run_command_client(in, out, state), 0);
    std::vector<json> lines;
    std::istringstream read(out.str());
    for (std::string line; std::getline(read, line);) lines.push_back(json::parse(line));
    return lines;
}

// The client's protocol: answers by id, unknown names and bad lines answered, the end waits for every answer.
TEST(CommandClient, AnswersEveryLine) {
    TestHooks t;
    auto state = std::make_shared<GuiState>(std::nullopt, t.hooks());
    auto lines = run_lines(state,
                           "{\"id\":1,\"cmd\":\"get_version\"}\n"
                           "{\"id\":\"x\",\"cmd\":\"Connect\",\"args\":{}}\n"
                           "not json\n"
                           "\n"
                           "{\"id\":3,\"cmd\":\"get_state\",\"args\":{}}\n"
                           "{\"id\":4,\"cmd\":\"cancel_order\",\"args\":{}}\n");
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], json::parse(R"x({"id":1,"ok":"0.9.137 (f9f35c45)"})x"));
    EXPECT_EQ(lines[1], json::parse(R"({"id":"x","err":"Command Connect not found"})"));
    EXPECT_EQ(lines[2]["id"], nullptr);
    EXPECT_TRUE(lines[2]["err"].get<std::string>().starts_with("invalid request: "));
    bool saw3 = false, saw4 = false;
    for (auto& l : lines) {
        if (l["id"] == 3) saw3 = l["ok"]["connected"] == false;
        if (l["id"] == 4)
            saw4 = l["err"] ==
                   "invalid args `orderChainId` for command `cancel_order`: command cancel_order missing required key "
                   "orderChainId";
    }
    EXPECT_TRUE(saw3 && saw4);
}

// The arguments go on as they were sent, however deep they nest (the last
// "args" when a request names it twice, as the reader keeps it).
TEST(CommandClient, ArgumentsGoOnAsSentWhateverTheirNesting) {
    TestHooks t;
    auto state = std::make_shared<GuiState>(std::nullopt, t.hooks());
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    auto lines = run_lines(
        state, "{\"id\":1,\"cmd\":\"cancel_order\",\"args\":{\"x\":" + deep + ",\"orderChainId\":" + deep +
                   "}}\n"
                   "{\"args\":{\"orderChainId\":\"7\"},\"id\":2,\"\\u0061rgs\" : {\"orderChainId\" : 2.50} , "
                   "\"cmd\":\"cancel_order\"}\n"
                   "{\"id\":3,\"args\":{\"pad\":\"}]\\\"{[\",\"orderChainId\":5},\"cmd\":\"cancel_order\"}\n");
    ASSERT_EQ(lines.size(), 3u);
    std::map<int, std::string> errors;
    for (auto& l : lines)
        if (l.contains("err")) errors[l["id"].get<int>()] = l["err"].get<std::string>();
    const std::string refused = "invalid args `orderChainId` for command `cancel_order`: ";
    EXPECT_EQ(errors[1], refused + "invalid type: sequence, expected a string");
    EXPECT_EQ(errors[2], refused + "invalid type: floating point `2.5`, expected a string");
    EXPECT_EQ(errors[3], refused + "invalid type: integer `5`, expected a string");
}

// The program ends right after the client: what the journal had queued is written first.
TEST(CommandClient, EndOfInputLetsTheJournalFinish) {
    TestHooks t;
    auto state = std::make_shared<GuiState>(std::nullopt, t.hooks());
    auto tx = start_order_logger(t.dir / "orders.db");
    ASSERT_TRUE(tx);
    OrderLogSender probe = *tx;
    std::vector<Order> orders(50);
    for (std::size_t i = 0; i < orders.size(); ++i) orders[i].order_id = "o-" + std::to_string(i);
    log_orders(probe, "ACC1", orders);
    state->order_log_tx.set(HeldJournal{std::move(*tx), 1});
    run_lines(state, "");
    EXPECT_FALSE(probe.connected());  // the logger has ended
    EXPECT_FALSE(state->order_log_tx.get());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((t.dir / "orders.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM orders", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 50);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

// Against the fake DXtrade server: connect's events in order, the picture, an order's road into orders.db,
// and the stream's loss reported as a disconnect.
TEST(CommandClientEndToEnd, ConnectPictureJournalAndStreamLoss) {
    DxSession dx;
    auto lines = run_lines(dx.state, "{\"id\":1,\"cmd\":\"connect\"}\n");
    ASSERT_GE(lines.size(), 4u) << json(lines).dump();
    EXPECT_EQ(lines[0]["event"], "connection-status");
    EXPECT_EQ(lines[0]["payload"], json::parse(R"({"connected":true,"account":"ACC1","status":"Connected"})"));
    EXPECT_EQ(lines[1]["event"], "state-update");
    EXPECT_EQ(lines[1]["payload"]["state"]["current_account"]["id"], "ACC1");
    EXPECT_EQ(lines[2]["event"], "state-update");
    EXPECT_EQ(lines.back(), json::parse(R"({"id":1,"ok":null})"));
    // The refresh asked for the New York day's orders.
    bool asked = false;
    for (const auto& r : dx.server.requests()) asked = asked || r.path == "/api/orders/historyToOrders";
    EXPECT_TRUE(asked);

    auto state_now = json::parse(*invoke(dx.state, dx.app, "get_state"));
    EXPECT_EQ(state_now["connected"], true);
    EXPECT_EQ(state_now["account"], "ACC1");

    // The client's events went to its own output; go on with a session whose events this test sees.
    ASSERT_EQ(invoke(dx.state, dx.app, "disconnect"), ok_null());
    fake::serve_paper_session(dx.server, "ACC1");
    ASSERT_EQ(invoke(dx.state, dx.app, "connect"), ok_null());
    ASSERT_TRUE(dx.server.wait_streams(2));

    // An order the stream reports lands in the picture and in orders.db beside the settings.
    json order = {{"orderId", "o-1"}, {"version", 2},        {"instrument", "AAPL"}, {"side", "BUY"},
                  {"type", "LIMIT"},  {"status", "WORKING"}, {"quantity", 10},       {"limitPrice", 1.5}};
    dx.server.push(1, fake::envelope_frame("ORDERS", "ACC1", json::array({order})));
    ASSERT_TRUE(dx.app->wait_for([](const auto& e) {
        return !e.empty() && e.back().event == "state-update" && e.back().payload.find("o-1") != std::string::npos;
    }));
    std::string row;
    for (int i = 0; i < 400 && row.empty(); ++i) {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2((dx.t.dir / "orders.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT account_id || ' ' || order_id || ' ' || version FROM orders", -1, &st,
                                   nullptr) == SQLITE_OK &&
                sqlite3_step(st) == SQLITE_ROW)
                row = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        if (row.empty()) usleep(5'000);
    }
    EXPECT_EQ(row, "ACC1 o-1 2");

    // The server closes the stream: the page is told "Disconnected" and trading stops.
    dx.server.close_stream(1);
    ASSERT_TRUE(dx.app->wait_for([](const auto& e) {
        return !e.empty() && e.back().event == "connection-status" &&
               e.back().payload == R"({"connected":false,"account":null,"status":"Disconnected"})";
    }));
    EXPECT_EQ(invoke(dx.state, dx.app, "place_order",
                     R"({"symbol":"AAPL","side":"BUY","orderType":"MARKET","quantity":1,"tif":"DAY"})"),
              err("Not connected"));
}

}  // namespace
}  // namespace qmx::gui
