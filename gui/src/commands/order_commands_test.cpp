#include "commands/order_commands.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "commands/command_test_support.hpp"
#include "ibkr/test_support.hpp"
#include "testing/fake_tws/fake_tws.hpp"
#include "testing/no_new_threads.hpp"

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
    explicit Trading(std::vector<Position> positions, Runtime* own_runtime = nullptr) {
        runtime = own_runtime;
        s.initial_state.current_account = Account{.id = "ACC1"};
        s.initial_state.instruments = {inst("AAPL", "i-1"), inst("AAPL", "i-2")};
        // The refresh answers the same positions, so the picture keeps them.
        s.broker->positions_answer = positions;
        s.initial_state.positions = std::move(positions);
        EXPECT_EQ(connect(), ok_null());
    }
};

// The CLOSING mark: only the first position in the upper-cased symbol counts, with exact "SELL"/"BUY";
// any other side is refused before the broker hears of it.
TEST(PlaceOrder, ClosingMarkAndInstrumentLookUp) {
    struct Case {
        std::vector<Position> positions;
        const char* side;
        json effect;
    };
    const Case cases[] = {
        {{pos("AAPL", 100)}, "SELL", "CLOSING"},        {{pos("AAPL", 100)}, "BUY", nullptr},
        {{pos("AAPL", -100)}, "BUY", "CLOSING"},        {{pos("AAPL", 0), pos("AAPL", 50)}, "SELL", nullptr},
        {{pos("AAPL", std::nullopt)}, "SELL", nullptr}, {{}, "SELL", nullptr},
    };
    for (const auto& c : cases) {
        Trading tr(c.positions);
        auto answer = tr.run("place_order", {{"symbol", "aapl"},
                                             {"side", c.side},
                                             {"orderType", "LIMIT"},
                                             {"quantity", 5},
                                             {"price", 1.5},
                                             {"stopPrice", nullptr},
                                             {"tif", "GTC"}});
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
    Trading tr({pos("AAPL", 100)});
    EXPECT_EQ(tr.run("place_order", {{"symbol", "aapl"},
                                     {"side", "Sell"},
                                     {"orderType", "LIMIT"},
                                     {"quantity", 5},
                                     {"price", 1.5},
                                     {"tif", "GTC"}}),
              err("config error: Unsupported side: Sell"));
    EXPECT_EQ(tr.s.broker->count("place_order"), 0);
}

// A refused order answers the broker's text and prints the FAILED line even without debug logging.
TEST(PlaceOrder, RefusalIsPrinted) {
    Trading tr({});
    tr.s.broker->on_place = []() -> Result<std::string> { return fail(CoreError::http("rejected: no funds")); };
    ::testing::internal::CaptureStderr();
    auto answer = tr.run("place_order",
                         {{"symbol", "A"}, {"side", "BUY"}, {"orderType", "MARKET"}, {"quantity", 1}, {"tif", "DAY"}});
    auto text = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, err("HTTP error: rejected: no funds"));
    EXPECT_NE(text.find("[order] FAILED: HTTP error: rejected: no funds\n"), std::string::npos);

    // So is an order the reading refuses; without a session it answers "Not connected", as a sound one does.
    const json hold = {{"symbol", "A"}, {"side", "HOLD"}, {"orderType", "MARKET"}, {"quantity", 1}, {"tif", "DAY"}};
    ::testing::internal::CaptureStderr();
    answer = tr.run("place_order", hold);
    text = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, err("config error: Unsupported side: HOLD"));
    EXPECT_NE(text.find("[order] FAILED: config error: Unsupported side: HOLD\n"), std::string::npos);
    ASSERT_EQ(invoke(tr.state, tr.app, "disconnect"), ok_null());
    EXPECT_EQ(tr.run("place_order", hold), err("Not connected"));
    EXPECT_EQ(tr.s.broker->count("place_order"), 1);
}

// One connected session per broker, over its fake server, that counts what
// reaches the broker.
struct DxOrders {
    DxSession dx;
    DxOrders() {
        for (const char* path : {"/api/prospectiveMetrics/orders/single", "/api/orders/single"})
            dx.server.set_route("POST", path, fake::Reply::json(R"({"ok":true})"));
        EXPECT_EQ(invoke(dx.state, dx.app, "connect"), ok_null());
    }
    ~DxOrders() { invoke(dx.state, dx.app, "disconnect"); }
    size_t orders() { return dx.server.requests_to("POST", "/api/orders/single").size(); }
    // The order's fields as the server received them.
    std::string last_order() {
        json b = json::parse(dx.server.requests_to("POST", "/api/orders/single").back().body);
        auto field = [&](const char* key) { return b.contains(key) ? b[key].dump() : std::string("-"); };
        return field("orderSide") + " " + field("quantity") + " " + field("orderType") + " " + field("limitPrice") +
               " " + field("stopPrice") + " " + field("timeInForce");
    }
};

struct TwsOrders {
    fake_tws::FakeTws tws{[] {
        fake_tws::FakeTwsScript s;
        s.accounts = {"DU111"};
        return s;
    }()};
    TestHooks t;
    std::shared_ptr<GuiState> state;
    std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
    size_t seen = 0;
    TwsOrders() {
        auto hooks = t.hooks();
        hooks.open_session = [](Config c) { return ibkr_connect(c, ibkr::test::fast_timings()); };
        state = std::make_shared<GuiState>(ibkr::test::config_for(tws, "DU111"), hooks);
        EXPECT_EQ(invoke(state, app, "connect"), ok_null());
    }
    ~TwsOrders() { invoke(state, app, "disconnect"); }
    // The fields of the next order TWS received.
    std::string next_order() {
        auto f = tws.wait_for_message("3", std::chrono::seconds(5), seen++).value_or(fake_tws::Fields{});
        if (f.size() < 22) return "none";
        return f[16] + " " + f[17] + " " + f[18] + " " + f[19] + " " + f[21];
    }
    size_t orders() {
        size_t n = 0;
        for (const auto& r : tws.received()) n += !r.fields.empty() && r.fields[0] == "3";
        return n;
    }
};

// Every order, as the page or quillmex-cmd sends it, gets from each broker
// the answer it has always got: refused with the same text before anything
// goes out, or sent once with the same wire fields. What differs between
// the brokers is only what each can carry.
TEST(PlaceOrder, EachBrokerAnswersEveryOrderAsBefore) {
    const char* LIMIT_REQUIRED = "Limit price required for LIMIT orders";
    struct Case {
        json order;
        std::string dxtrade;  // "sent: " and the wire fields, or the refusal
        std::string ibkr;
    };
    auto order = [](const char* side, const char* type, json quantity, json price, json stop, const char* tif,
                    const char* symbol = "AAPL") {
        return json{{"symbol", symbol}, {"side", side},      {"orderType", type}, {"quantity", quantity},
                    {"price", price},   {"stopPrice", stop}, {"tif", tif}};
    };
    const json none = nullptr;
    const Case cases[] = {
        // What both carry; a market order drops a given price.
        {order("BUY", "MARKET", 100, none, none, "DAY"), "sent: \"BUY\" 100 \"MARKET\" - - \"DAY\"",
         "sent: BUY 100 MKT  DAY"},
        {order("SELL", "LIMIT", 0.5, 13.25, none, "GTC"), "sent: \"SELL\" -0.5 \"LIMIT\" 13.25 - \"GTC\"",
         "sent: SELL 0.5 LMT 13.25 GTC"},
        {order("BUY", "MARKET", 3, 12.5, 11, "DAY"), "sent: \"BUY\" 3 \"MARKET\" - - \"DAY\"", "sent: BUY 3 MKT  DAY"},
        // Stop orders: DXtrade only; STOP goes out without its stop price.
        {order("BUY", "STOP", 1, none, 2, "DAY"), "sent: \"BUY\" 1 \"STOP\" - - \"DAY\"",
         "config error: Unsupported order type: STOP"},
        {order("SELL", "STOP_LIMIT", 1, 1.5, 2, "GTC"), "sent: \"SELL\" -1 \"STOP_LIMIT\" 1.5 2.0 \"GTC\"",
         "config error: Unsupported order type: STOP_LIMIT"},
        {order("BUY", "STOP_MARKET", 1, 1.5, 2, "DAY"), "sent: \"BUY\" 1 \"STOP_MARKET\" - 2.0 \"DAY\"",
         "config error: Unsupported order type: STOP_MARKET"},
        // The prices a type names.
        {order("BUY", "LIMIT", 1, none, 2, "DAY"), std::string("config error: ") + LIMIT_REQUIRED,
         std::string("config error: ") + LIMIT_REQUIRED},
        {order("BUY", "STOP_LIMIT", 1, none, 2, "DAY"), "config error: Limit price required for STOP_LIMIT orders",
         "config error: Unsupported order type: STOP_LIMIT"},
        {order("BUY", "STOP_LIMIT", 1, 1.5, none, "DAY"), "config error: Stop price required for STOP_LIMIT orders",
         "config error: Unsupported order type: STOP_LIMIT"},
        {order("BUY", "STOP_MARKET", 1, none, none, "DAY"), "config error: Stop price required for STOP_MARKET orders",
         "config error: Unsupported order type: STOP_MARKET"},
        // Times in force: TWS maps the ones it reports, DXtrade takes two.
        {order("BUY", "MARKET", 1, none, none, "IOC"), "config error: Unsupported time in force: IOC",
         "sent: BUY 1 MKT  IOC"},
        {order("SELL", "LIMIT", 2, 1.5, none, "GTD"), "config error: Unsupported time in force: GTD",
         "sent: SELL 2 LMT 1.5 DAY"},
        {order("BUY", "MARKET", 1, none, none, "OPG"), "config error: Unsupported time in force: OPG",
         "sent: BUY 1 MKT  DAY"},
        {order("BUY", "MARKET", 1, none, none, "FOK"), "config error: Unsupported time in force: FOK",
         "sent: BUY 1 MKT  DAY"},
        {order("BUY", "MARKET", 1, none, none, "DTC"), "config error: Unsupported time in force: DTC",
         "sent: BUY 1 MKT  DAY"},
        {order("BUY", "MARKET", 1, none, none, "AUC"), "config error: Unsupported time in force: AUC",
         "sent: BUY 1 MKT  DAY"},
        // Texts are taken exactly: a near miss is refused by both, never guessed.
        {order("Sell", "MARKET", 1, none, none, "DAY"), "config error: Unsupported side: Sell",
         "config error: Unsupported side: Sell"},
        {order("SELL_SHORT", "MARKET", 1, none, none, "DAY"), "config error: Unsupported side: SELL_SHORT",
         "config error: Unsupported side: SELL_SHORT"},
        {order("BUY", "market", 1, none, none, "DAY"), "config error: Unsupported order type: market",
         "config error: Unsupported order type: market"},
        {order("BUY", "MARKET", 1, none, none, "gtc"), "config error: Unsupported time in force: gtc",
         "config error: Unsupported time in force: gtc"},
        {order("BUY", "MARKET", 1, none, none, ""),
         "config error: Unsupported time in force: ", "config error: Unsupported time in force: "},
        // Amounts and the symbol.
        {order("BUY", "MARKET", 1, none, none, "DAY", ""), "config error: Symbol required for orders",
         "config error: Symbol required for orders"},
        {order("BUY", "MARKET", 0, none, none, "DAY"), "config error: Invalid order quantity: 0",
         "config error: Invalid order quantity: 0"},
        {order("SELL", "MARKET", -5, none, none, "DAY"), "config error: Invalid order quantity: -5",
         "config error: Invalid order quantity: -5"},
        {order("BUY", "MARKET", 1e300, none, none, "DAY"), "config error: Invalid order quantity: 1e+300",
         "config error: Invalid order quantity: 1e+300"},
        {order("BUY", "MARKET", 1, -1, none, "DAY"), "config error: Invalid order price: -1",
         "config error: Invalid order price: -1"},
        {order("BUY", "MARKET", 1, none, 0, "DAY"), "config error: Invalid order stop price: 0",
         "config error: Invalid order stop price: 0"},
        // Two faults: each broker names the one it has always named first.
        {order("SHORT", "FOO", 0, none, none, "X", ""), "config error: Symbol required for orders",
         "config error: Symbol required for orders"},
        {order("SHORT", "FOO", 1, none, none, "X"), "config error: Unsupported side: SHORT",
         "config error: Unsupported side: SHORT"},
        {order("BUY", "FOO", 1, none, none, "X"), "config error: Unsupported order type: FOO",
         "config error: Unsupported order type: FOO"},
        {order("BUY", "LIMIT", 1, none, none, "IOC"), std::string("config error: ") + LIMIT_REQUIRED,
         std::string("config error: ") + LIMIT_REQUIRED},
        {order("BUY", "STOP", 1, none, none, "IOC"), "config error: Unsupported time in force: IOC",
         "config error: Unsupported order type: STOP"},
        {order("BUY", "STOP_LIMIT", 1, none, none, "IOC"), "config error: Limit price required for STOP_LIMIT orders",
         "config error: Unsupported order type: STOP_LIMIT"},
    };
    DxOrders dx;
    TwsOrders tws;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order.dump());
        const size_t dx_before = dx.orders();
        auto dx_answer = invoke(dx.dx.state, dx.dx.app, "place_order", c.order.dump());
        if (dx_answer) {
            EXPECT_EQ(*dx_answer, "\"{\\\"ok\\\":true}\"");
            EXPECT_EQ(dx.orders(), dx_before + 1);
            EXPECT_EQ("sent: " + dx.last_order(), c.dxtrade);
        } else {
            EXPECT_EQ(dx_answer.error(), c.dxtrade);
            EXPECT_EQ(dx.orders(), dx_before);
        }
        auto tws_answer = invoke(tws.state, tws.app, "place_order", c.order.dump());
        if (tws_answer) {
            EXPECT_TRUE(tws_answer->starts_with("\"Order ") && tws_answer->ends_with(" submitted\"")) << *tws_answer;
            EXPECT_EQ("sent: " + tws.next_order(), c.ibkr);
        } else {
            EXPECT_EQ(tws_answer.error(), c.ibkr);
        }
    }
    // TWS reads orders in the order they were sent: once a last one arrives,
    // every refused order would have arrived before it.
    ASSERT_TRUE(invoke(tws.state, tws.app, "place_order", order("BUY", "MARKET", 7, none, none, "DAY").dump()));
    EXPECT_EQ(tws.next_order(), "BUY 7 MKT  DAY");
    EXPECT_EQ(tws.orders(), tws.seen);
}

// A time in force no broker takes is named where each broker has always
// named it: after the order type it cannot carry and the prices the type
// names, so an order with two faults gets the same first text as ever.
TEST(PlaceOrder, AnUnknownTimeInForceComesAfterEachBrokersOwnRefusals) {
    struct Case {
        json order;
        const char* dxtrade;
        const char* ibkr;
    };
    auto order = [](const char* type, json price, json stop, const char* tif) {
        return json{{"symbol", "AAPL"}, {"side", "BUY"},     {"orderType", type}, {"quantity", 1},
                    {"price", price},   {"stopPrice", stop}, {"tif", tif}};
    };
    const json none = nullptr;
    const Case cases[] = {
        {order("LIMIT", none, none, "XYZ"), "Limit price required for LIMIT orders",
         "Limit price required for LIMIT orders"},
        {order("STOP", none, 2, "gtc"), "Unsupported time in force: gtc", "Unsupported order type: STOP"},
        {order("STOP_LIMIT", none, 2, "XYZ"), "Limit price required for STOP_LIMIT orders",
         "Unsupported order type: STOP_LIMIT"},
        {order("STOP_MARKET", none, none, ""), "Stop price required for STOP_MARKET orders",
         "Unsupported order type: STOP_MARKET"},
        {order("LIMIT", -1, none, "XYZ"), "Invalid order price: -1", "Invalid order price: -1"},
    };
    DxOrders dx;
    TwsOrders tws;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order.dump());
        EXPECT_EQ(invoke(dx.dx.state, dx.dx.app, "place_order", c.order.dump()),
                  err(std::string("config error: ") + c.dxtrade));
        EXPECT_EQ(invoke(tws.state, tws.app, "place_order", c.order.dump()),
                  err(std::string("config error: ") + c.ibkr));
    }
    EXPECT_EQ(dx.orders(), 0u);
    EXPECT_EQ(tws.orders(), 0u);
}

TEST(CloseSymbolPosition, QuantityTable) {
    struct Case {
        double net, fraction, quantity;
    };
    const Case cases[] = {
        {101, 0.5, 51}, {-200, 0.25, 50}, {10, 0, 1},      {10, -1, 1},    {10, 1.0, 10},
        {10, 2.0, 10},  {10, 1e300, 10},  {0.3, 0.5, 0.3}, {100, 0.07, 8},
    };
    for (const auto& c : cases)
        EXPECT_EQ(closing_quantity(c.net, c.fraction), c.quantity) << c.net << " " << c.fraction;
}

// Side, type, the matching rules and the error texts of closing a symbol's position.
TEST(CloseSymbolPosition, OrdersAndErrors) {
    Trading tr({pos("AAPL", 101), pos(std::nullopt, -200, "MSFT"), pos("ZERO", 0)});
    EXPECT_EQ(tr.run("close_symbol_position", {{"symbol", "aapl"}, {"fraction", 0.5}}),
              CommandAnswer("\"order placed\""));
    auto sent = tr.s.broker->last("place_order");
    EXPECT_EQ(sent, json({{"symbol", "AAPL"},
                          {"side", "SELL"},
                          {"orderType", "MARKET"},
                          {"quantity", 51.0},
                          {"price", nullptr},
                          {"stop", nullptr},
                          {"tif", "DAY"},
                          {"effect", "CLOSING"},
                          {"instrument", "i-1"}}));
    EXPECT_EQ(tr.run("close_symbol_position", {{"symbol", "msft"}, {"fraction", 0.25}, {"price", 12.5}}),
              CommandAnswer("\"order placed\""));
    sent = tr.s.broker->last("place_order");
    EXPECT_EQ(sent["side"], "BUY");
    EXPECT_EQ(sent["quantity"], 50.0);
    EXPECT_EQ(sent["orderType"], "LIMIT");
    EXPECT_EQ(sent["price"], 12.5);
    EXPECT_EQ(tr.run("close_symbol_position", {{"symbol", "nope"}, {"fraction", 1}}),
              err("No position found for nope"));
    EXPECT_EQ(tr.run("close_symbol_position", {{"symbol", "zero"}, {"fraction", 1}}),
              err("Position for zero has zero quantity"));
    // After a disconnect the picture stays: no position still says so, a position says "Not connected".
    ASSERT_EQ(invoke(tr.state, tr.app, "disconnect"), ok_null());
    EXPECT_EQ(tr.run("close_symbol_position", {{"symbol", "nope"}, {"fraction", 1}}),
              err("No position found for nope"));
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

// Starts one command as the shell does and hands back its answer to come.
std::future<CommandAnswer> start(Trading& tr, const char* command, const json& args) {
    auto promise = std::make_shared<std::promise<CommandAnswer>>();
    auto answer = promise->get_future();
    Invocation inv{command, args.dump(), [promise](CommandAnswer a) { promise->set_value(std::move(a)); }};
    EXPECT_TRUE(invoke_handler(tr.state, tr.app, inv));
    return answer;
}

// Every worker of the runtime taken by a job that waits until released. The
// jobs share their state, so a job still waking up never touches a holder
// that is gone; the holder waits until its jobs have left the workers.
class WorkersHeld {
public:
    explicit WorkersHeld(Runtime& rt) : shared_(std::make_shared<Shared>()), count_(rt.worker_count()) {
        for (std::size_t i = 0; i < count_; ++i)
            EXPECT_TRUE(rt.post([s = shared_] {
                std::unique_lock lock(s->mutex);
                ++s->started;
                s->changed.notify_all();
                s->changed.wait(lock, [&] { return s->released; });
                ++s->left;
                s->changed.notify_all();
            }));
        std::unique_lock lock(shared_->mutex);
        all_started_ = shared_->changed.wait_for(lock, std::chrono::seconds(10),
                                                 [&] { return shared_->started == count_; });
    }
    ~WorkersHeld() {
        release();
        std::unique_lock lock(shared_->mutex);
        shared_->changed.wait_for(lock, std::chrono::seconds(10), [&] { return shared_->left == shared_->started; });
    }
    bool all_started() const { return all_started_; }
    void release() {
        {
            std::lock_guard lock(shared_->mutex);
            shared_->released = true;
        }
        shared_->changed.notify_all();
    }

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        // guarded by mutex
        std::size_t started = 0;
        std::size_t left = 0;
        bool released = false;
    };
    std::shared_ptr<Shared> shared_;
    const std::size_t count_;
    bool all_started_ = false;
};

const json MARKET_BUY = {{"symbol", "aapl"}, {"side", "BUY"}, {"orderType", "MARKET"}, {"quantity", 1}, {"tif", "DAY"}};
const json CLOSE_ALL = {{"symbol", "aapl"}, {"fraction", 1.0}};

// An order goes to the broker from the thread that dispatched it: a hotkey
// never waits for a worker that some other command is holding.
TEST(PlaceOrder, ReachesTheBrokerWhileEveryWorkerIsBusy) {
    for (auto [command, args] : {std::pair{"place_order", MARKET_BUY}, std::pair{"close_symbol_position", CLOSE_ALL}}) {
        Trading tr({pos("AAPL", 100)});
        auto reached = std::make_shared<std::promise<void>>();
        tr.s.broker->on_place = [reached]() -> Result<std::string> {
            reached->set_value();
            return std::string("order placed");
        };
        WorkersHeld held(tr.state->runtime);
        ASSERT_TRUE(held.all_started());
        auto answer = start(tr, command, args);
        EXPECT_EQ(reached->get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready) << command;
        held.release();
        EXPECT_EQ(answer.get(), CommandAnswer("\"order placed\"")) << command;
    }
}

// A part of the state held by a slow step never holds up the dispatching
// thread: the order moves to a worker, waits there, and still goes out.
TEST(PlaceOrder, DispatchNeverWaitsOnAHeldPart) {
    using Hold = void (*)(GuiState&, const std::function<void()>&);
    const std::pair<const char*, Hold> parts[] = {
        {"account state",
         [](GuiState& s, const std::function<void()>& f) { s.account_state.with([&](auto&) { f(); }); }},
        {"broker", [](GuiState& s, const std::function<void()>& f) { s.broker.with([&](auto&) { f(); }); }},
    };
    for (auto [command, args] : {std::pair{"place_order", MARKET_BUY}, std::pair{"close_symbol_position", CLOSE_ALL}}) {
        for (auto [part, hold] : parts) {
            Trading tr({pos("AAPL", 100)});
            std::promise<void> holding, dispatched;
            bool dispatch_returned = false;
            std::thread holder([&, hold = hold] {
                hold(*tr.state, [&] {
                    holding.set_value();
                    dispatch_returned = dispatched.get_future().wait_for(std::chrono::seconds(5)) ==
                                        std::future_status::ready;
                });
            });
            holding.get_future().wait();
            auto answer = start(tr, command, args);
            dispatched.set_value();
            holder.join();
            EXPECT_TRUE(dispatch_returned) << command << " waited on the " << part;
            EXPECT_EQ(answer.get(), CommandAnswer("\"order placed\"")) << command << ", " << part;
        }
    }
}

// A runtime of the test's own, whose blocking threads end as soon as they are
// idle: once a session runs, its pump holds the only one. Never destroyed.
Runtime& runtime_without_idle_threads() {
    static Runtime* rt = new Runtime(2, 64, std::chrono::milliseconds(0));
    return *rt;
}

// Until the last idle blocking thread has ended: a call now needs a new one.
void until_no_idle_thread(Runtime& rt) {
    for (int i = 0; i < 500 && rt.run_blocking([] {}); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// A broker call for which no thread can be started answers at once, sends
// nothing, and the next call is served once threads can start again, while
// the pump still holds its thread.
TEST(OrderCommands, ACallWithoutAThreadAnswersAtOnce) {
    struct Call {
        const char* command;
        json args;
        const char* broker_call;
        CommandAnswer served;
    };
    const Call calls[] = {
        {"cancel_order", {{"orderChainId", "ch-1"}}, "cancel_order", "\"cancelled\""},
        {"place_order", MARKET_BUY, "place_order", "\"order placed\""},
        {"close_symbol_position", CLOSE_ALL, "place_order", "\"order placed\""},
    };
    Trading tr({pos("AAPL", 100)}, &runtime_without_idle_threads());
    for (const Call& c : calls) {
        const int before = tr.s.broker->count(c.broker_call);
        std::future<CommandAnswer> answer;
        {
            test::NoNewThreads no_threads;
            ASSERT_TRUE(no_threads.holds());
            until_no_idle_thread(tr.state->runtime);
            answer = start(tr, c.command, c.args);
            ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready)
                << c.command << " waits for a thread busy for the whole session";
        }
        EXPECT_EQ(answer.get(), err("Task join error: no blocking thread could be started")) << c.command;
        EXPECT_EQ(tr.s.broker->count(c.broker_call), before) << c.command;
        EXPECT_EQ(tr.run(c.command, c.args), c.served) << c.command;
        EXPECT_EQ(tr.s.broker->count(c.broker_call), before + 1) << c.command;
    }
}

}  // namespace
}  // namespace qmx::gui
