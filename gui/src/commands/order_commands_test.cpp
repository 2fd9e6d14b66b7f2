#include "commands/order_commands.hpp"

#include <gtest/gtest.h>

#include "commands/command_test_support.hpp"

namespace qmx::gui {
namespace {

using namespace testing;
using nlohmann::json;

Position pos(std::optional<std::string> symbol, std::optional<double> qty, std::optional<std::string> code = {}) {
    Position p;
    p.symbol = std::move(symbol);
    p.quantity = qty;
    if (code) p.position_key = PositionKey{std::nullopt, code};
    return p;
}

Instrument inst(std::string symbol, std::string id) {
    Instrument i;
    i.symbol = std::move(symbol);
    i.id = std::move(id);
    return i;
}

struct Trading : SessionFixture {
    explicit Trading(std::vector<Position> positions) {
        s.initial_state.current_account = Account{.id = "ACC1"};
        s.initial_state.instruments = {inst("AAPL", "i-1"), inst("AAPL", "i-2")};
        // The refresh answers the same positions, so the picture keeps them.
        s.broker->positions_answer = positions;
        s.initial_state.positions = std::move(positions);
        EXPECT_EQ(connect(), ok_null());
    }
};

// The CLOSING mark: only the first position in the upper-cased symbol counts, with exact "SELL"/"BUY".
TEST(PlaceOrder, ClosingMarkAndInstrumentLookUp) {
    struct Case {
        std::vector<Position> positions;
        const char* side;
        json effect;
    };
    const Case cases[] = {
        {{pos("AAPL", 100)}, "SELL", "CLOSING"},
        {{pos("AAPL", 100)}, "BUY", nullptr},
        {{pos("AAPL", -100)}, "BUY", "CLOSING"},
        {{pos("AAPL", 100)}, "Sell", nullptr},
        {{pos("AAPL", 0), pos("AAPL", 50)}, "SELL", nullptr},
        {{pos("AAPL", std::nullopt)}, "SELL", nullptr},
        {{}, "SELL", nullptr},
    };
    for (const auto& c : cases) {
        Trading tr(c.positions);
        auto answer = tr.run("place_order", {{"symbol", "aapl"}, {"side", c.side}, {"orderType", "LIMIT"},
                                             {"quantity", 5}, {"price", 1.5}, {"stopPrice", nullptr}, {"tif", "GTC"}});
        EXPECT_EQ(answer, CommandAnswer("\"order placed\""));
        auto sent = tr.s.broker->last("place_order");
        EXPECT_EQ(sent["symbol"], "aapl");  // sent as typed
        EXPECT_EQ(sent["effect"], c.effect) << c.side;
        EXPECT_EQ(sent["instrument"], "i-1");
        EXPECT_EQ(sent["quantity"], 5.0);
        EXPECT_EQ(sent["price"], 1.5);
        EXPECT_EQ(sent["stop"], nullptr);
        EXPECT_EQ(sent["tif"], "GTC");
    }
}

// A refused order answers the broker's text and prints the FAILED line even without debug logging.
TEST(PlaceOrder, RefusalIsPrinted) {
    Trading tr({});
    tr.s.broker->on_place = []() -> Result<std::string> { return fail(CoreError::http("rejected: no funds")); };
    ::testing::internal::CaptureStderr();
    auto answer = tr.run("place_order", {{"symbol", "A"}, {"side", "BUY"}, {"orderType", "MARKET"}, {"quantity", 1},
                                         {"tif", "DAY"}});
    auto text = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, err("HTTP error: rejected: no funds"));
    EXPECT_NE(text.find("[order] FAILED: HTTP error: rejected: no funds\n"), std::string::npos);
}

TEST(CloseSymbolPosition, QuantityTable) {
    struct Case {
        double net, fraction, quantity;
    };
    const Case cases[] = {
        {101, 0.5, 51}, {-200, 0.25, 50}, {10, 0, 1},   {10, -1, 1},     {10, 1.0, 10},
        {10, 2.0, 10},  {10, 1e300, 10},  {0.3, 0.5, 0.3}, {100, 0.07, 8},
    };
    for (const auto& c : cases) EXPECT_EQ(closing_quantity(c.net, c.fraction), c.quantity) << c.net << " " << c.fraction;
}

// Side, type, the matching rules and the error texts of closing a symbol's position.
TEST(CloseSymbolPosition, OrdersAndErrors) {
    Trading tr({pos("AAPL", 101), pos(std::nullopt, -200, "MSFT"), pos("ZERO", 0)});
    EXPECT_EQ(tr.run("close_symbol_position", {{"symbol", "aapl"}, {"fraction", 0.5}}),
              CommandAnswer("\"order placed\""));
    auto sent = tr.s.broker->last("place_order");
    EXPECT_EQ(sent, json({{"symbol", "AAPL"}, {"side", "SELL"}, {"orderType", "MARKET"}, {"quantity", 51.0},
                          {"price", nullptr}, {"stop", nullptr}, {"tif", "DAY"}, {"effect", "CLOSING"},
                          {"instrument", "i-1"}}));
    EXPECT_EQ(tr.run("close_symbol_position", {{"symbol", "msft"}, {"fraction", 0.25}, {"price", 12.5}}),
              CommandAnswer("\"order placed\""));
    sent = tr.s.broker->last("place_order");
    EXPECT_EQ(sent["side"], "BUY");
    EXPECT_EQ(sent["quantity"], 50.0);
    EXPECT_EQ(sent["orderType"], "LIMIT");
    EXPECT_EQ(sent["price"], 12.5);
    EXPECT_EQ(tr.run("close_symbol_position", {{"symbol", "nope"}, {"fraction", 1}}), err("No position found for nope"));
    EXPECT_EQ(tr.run("close_symbol_position", {{"symbol", "zero"}, {"fraction", 1}}),
              err("Position for zero has zero quantity"));
    // After a disconnect the picture stays: no position still says so, a position says "Not connected".
    ASSERT_EQ(invoke(tr.state, tr.app, "disconnect"), ok_null());
    EXPECT_EQ(tr.run("close_symbol_position", {{"symbol", "nope"}, {"fraction", 1}}), err("No position found for nope"));
    EXPECT_EQ(tr.run("close_symbol_position", {{"symbol", "aapl"}, {"fraction", 1}}), err("Not connected"));
}

TEST(CancelAndClosePosition, PassedOnUnchanged) {
    Trading tr({});
    EXPECT_EQ(tr.run("cancel_order", {{"orderChainId", "ch-9"}}), CommandAnswer("\"cancelled\""));
    EXPECT_EQ(tr.s.broker->last("cancel_order"), json({"ACC1", "ch-9"}));
    EXPECT_EQ(tr.run("close_position", {{"positionCode", "pc"}, {"symbol", "aapl"}}), CommandAnswer("\"closed\""));
    EXPECT_EQ(tr.s.broker->last("close_position"), json({"pc", "aapl"}));

    TestHooks t;
    ScriptedSession s("ibkr");
    t.add(s.take());
    auto state = std::make_shared<GuiState>(Config{}, t.hooks());
    auto app = std::make_shared<RecordingApp>();
    ASSERT_EQ(invoke(state, app, "connect"), ok_null());
    EXPECT_EQ(invoke(state, app, "cancel_order", R"({"orderChainId":"1"})"), err("No account ID available"));
    EXPECT_EQ(s.broker->count("cancel_order"), 0);
}

}  // namespace
}  // namespace qmx::gui
