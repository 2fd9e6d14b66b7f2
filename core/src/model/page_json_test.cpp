/*
 * Checks the exact text the serializers produce and that PictureEncoder reproduces it. The first
 * tests compare whole strings or fragments, so key order, nulls and number forms are pinned.
 * Others parse the text back or embed it in a larger document. The last test drives one state
 * through a chain of named changes and compares two encoders with a fresh serialize_app_state
 * after each. Its steps build on one another: order indexes, held values and which head is kept
 * all depend on the steps before.
 */
#include "model/page_json.hpp"

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

using namespace qmx;
using nlohmann::json;

// The page's first picture before any broker data.
TEST(PageJson, FreshStateGolden) {
    // Empty lists come out as [] and empty prices as {}, while the absent account and metrics are
    // null, so the two kinds of empty stay distinct.
    EXPECT_EQ(serialize_app_state(AppState{}),
              R"({"current_account":null,"accounts":[],"metrics":null,"positions":[],"orders":[],)"
              R"("instruments":[],"prices":{},"connected":false,"status":"Disconnected","short_locate_requests":[]})");
}

// The order journal stores this text; its keys must not drift.
TEST(PageJson, AllAbsentOrderGolden) {
    EXPECT_EQ(serialize_order(Order{}),
              R"({"account":null,"orderId":null,"orderCode":null,"version":null,"clientOrderId":null,)"
              R"("actionCode":null,"legCount":null,"type":null,"instrument":null,"status":null,)"
              R"("finalStatus":null,"side":null,"tif":null,"legs":null,"issueTime":null,)"
              R"("transactionTime":null,"orderChainId":null,"quantity":null,"limitPrice":null,)"
              R"("averagePrice":null,"filledQuantity":null,"remainingQuantity":null,"rejectReason":null,)"
              R"("timeInForce":null})");
}

TEST(PageJson, FullOrderKeepsDeclaredOrderAndLeavesOutInternalFields) {
    Order o;
    o.account = "A1";
    o.order_id = "42";
    o.version = 3;
    // leg_count is an integer and is written 1, while quantity is a double and is written 100.0
    // although both are set from whole numbers. The leg's ratio and quantities below follow the
    // double form too.
    o.leg_count = 1;
    o.order_type = "LIMIT";
    o.final_status = false;
    o.legs = std::vector<OrderLeg>{OrderLeg{"AAPL", "OPENING", 1.5, 1, 100, 0, 100, std::nullopt}};
    o.quantity = 100;
    o.limit_price = 187.25;
    // This field and created_time are set so that the whole-string comparison fails if either one
    // reaches the text.
    o.instruments = json::parse(R"({"x":1})");
    o.created_time = 1;
    std::string s = serialize_order(o);
    EXPECT_EQ(s, R"({"account":"A1","orderId":"42","orderCode":null,"version":3,"clientOrderId":null,)"
                 R"("actionCode":null,"legCount":1,"type":"LIMIT","instrument":null,"status":null,)"
                 R"("finalStatus":false,"side":null,"tif":null,"legs":[{"instrument":"AAPL",)"
                 R"("positionEffect":"OPENING","price":1.5,"legRatio":1.0,"quantity":100.0,)"
                 R"("filledQuantity":0.0,"remainingQuantity":100.0,"averagePrice":null}],"issueTime":null,)"
                 R"("transactionTime":null,"orderChainId":null,"quantity":100.0,"limitPrice":187.25,)"
                 R"("averagePrice":null,"filledQuantity":null,"remainingQuantity":null,"rejectReason":null,)"
                 R"("timeInForce":null})");
    // A legs list that is present but empty must be written as [], not as the null an absent one
    // gives.
    Order empty_legs;
    empty_legs.legs = std::vector<OrderLeg>{};
    EXPECT_NE(serialize_order(empty_legs).find(R"("legs":[])"), std::string::npos);
}

TEST(PageJson, PositionNumbersAndJsonValues) {
    AppState s;
    Position p;
    p.position_key = PositionKey{"7", "P1"};
    // JSON has no form for NaN or infinity, so both this and the cost below are expected as null,
    // the same as an absent number.
    p.quantity = std::numeric_limits<double>::quiet_NaN();
    p.cost = std::numeric_limits<double>::infinity();
    p.cost_basis = 5;
    p.time = -12;
    // nlohmann::json keeps object keys sorted, so b then a reads back as a then b in the expected
    // text.
    p.take_profit = json::parse(R"({"b":2.5,"a":"x"})");
    s.positions = {p};
    std::string out = serialize_app_state(s);
    EXPECT_NE(out.find(R"("positions":[{"uid":null,"accountId":null,"positionKey":{"instrumentId":"7",)"
                       R"("positionCode":"P1"},"quantity":null,"cost":null,"costBasis":5.0,"openCost":null,)"
                       R"("marginRate":null,"time":-12,"modifiedTime":null,"userLogin":null,)"
                       R"("takeProfit":{"a":"x","b":2.5},"stopLoss":null,"symbol":null}])"),
              std::string::npos)
        << out;
}

TEST(PageJson, ShortLocateRequestForms) {
    ShortLocateRequest r{"L1", "XYZ", 500, "LOC", ShortLocateStatus::Declined, std::nullopt, "t0"};
    EXPECT_EQ(serialize_short_locate_request(r),
              R"({"id":"L1","symbol":"XYZ","requestedQuantity":500,"destination":"LOC","status":"DECLINED",)"
              R"("quote":null,"createdAt":"t0"})");
    // The same request goes on with a quote. Its NaN total cost must become null inside the nested
    // object without disturbing the members around it.
    r.status = ShortLocateStatus::Quoted;
    r.quote = ShortLocateQuote{400, 0.01, std::numeric_limits<double>::quiet_NaN(), "t1"};
    EXPECT_EQ(serialize_short_locate_request(r),
              R"({"id":"L1","symbol":"XYZ","requestedQuantity":500,"destination":"LOC","status":"QUOTED",)"
              R"("quote":{"availableQuantity":400,"ratePerShare":0.01,"totalCost":null,"expiresAt":"t1"},)"
              R"("createdAt":"t0"})");
}

TEST(PageJson, InstrumentAdditionalFieldsEmptyVersusAbsent) {
    AppState s;
    Instrument a;
    a.symbol = "A";
    // An engaged but empty map must give {}, while b leaves the field absent and must give null.
    // The closing brace in both expected fragments also pins additionalFields as the last key.
    a.additional_fields = TextMap{};
    Instrument b;
    b.symbol = "B";
    b.precision = 2;
    b.open = true;
    s.instruments = {a, b};
    std::string out = serialize_app_state(s);
    EXPECT_NE(out.find(R"("tradingHours":null,"additionalFields":{}})"), std::string::npos) << out;
    EXPECT_NE(out.find(R"("precision":2,)"), std::string::npos) << out;
    EXPECT_NE(out.find(R"("open":true,"tradingHours":null,"additionalFields":null})"), std::string::npos) << out;
}

// The whole picture must be valid JSON that reads back to what was stored,
// whatever text the broker sent.
TEST(PageJson, FilledStateIsValidJsonWithHostileText) {
    AppState s;
    // The quote mark and the newline need escaping. Left raw, either would make json::parse throw
    // below.
    s.current_account = Account{"A\"1", "code\n", true, std::nullopt, std::vector<std::string>{"STOCK"}, "USD"};
    s.accounts = {*s.current_account};
    s.metrics = AccountMetrics{};
    s.metrics->equity = 1000.5;
    s.prices["AAPL"] = PriceQuote{"AAPL", 1.0, 2.0, std::nullopt, 17};
    // The byte ff can't occur in UTF-8. As map key and as symbol it must be replaced by U+FFFD,
    // the bytes EF BF BD that the lookup below uses, or the parse would reject the text.
    s.prices["bad\xff"] = PriceQuote{"bad\xff", std::nullopt, std::nullopt, 3.0, std::nullopt};
    s.connected = true;
    s.status = "Connected";
    s.short_locate_destinations = {"never written"};
    s.user_settings = {{"never", "written"}};
    json v = json::parse(serialize_app_state(s));
    EXPECT_EQ(v["current_account"]["id"], "A\"1");
    EXPECT_EQ(v["current_account"]["paperMoney"], true);
    EXPECT_EQ(v["current_account"]["tradeAssetTypes"], json::parse(R"(["STOCK"])"));
    EXPECT_EQ(v["metrics"]["equity"], 1000.5);
    EXPECT_EQ(v["prices"]["AAPL"], json::parse(R"({"symbol":"AAPL","bid":1.0,"ask":2.0,"last":null,"timestamp":17})"));
    EXPECT_EQ(v["prices"]["bad\xEF\xBF\xBD"]["last"], 3.0);
    EXPECT_EQ(v["connected"], true);
    // Ten is the number of keys in the fresh-state text above, so the destinations and user
    // settings filled in here must not have added any.
    EXPECT_EQ(v.size(), 10u);
}

TEST(PageJson, WritersEmbedInLargerDocuments) {
    std::string out;
    JsonWriter w(out);
    w.begin_object().key("state");
    write_app_state(w, AppState{});
    w.key("n").integer(1).end_object();
    EXPECT_TRUE(json::accept(out));
    // The last seven characters are the comma, the key with its quotes, the colon, the 1 and the
    // brace. The comma shows that write_app_state leaves the writer ready for a following key.
    EXPECT_EQ(out.substr(out.size() - 7), R"(,"n":1})");
}

// A picture made from kept list texts must be the full rebuild, byte for
// byte, after every kind of change, in place or whole, and for a state that
// replaces the held one; so must one whose start was written ahead.
TEST(PageJson, KeptListTextsMatchAFullRebuildAfterEveryChange) {
    auto order = [](std::string id, std::string status) {
        Order o;
        o.order_id = std::move(id);
        // The code is derived from the id, so the rejection step's C2 means the order with id 2.
        o.order_code = "C" + *o.order_id;
        o.status = std::move(status);
        o.instrument = "AAPL";
        return o;
    };
    auto instrument = [](std::string id, std::string symbol) {
        Instrument i;
        i.id = std::move(id);
        i.symbol = std::move(symbol);
        return i;
    };
    auto locate = [](std::string id, ShortLocateStatus status) {
        return ShortLocateRequest{std::move(id), "XYZ", 100, "D", status, std::nullopt, "t"};
    };
    Position p;
    p.uid = "P1";
    p.position_key = PositionKey{"7", "PC"};
    // Returns a changed copy of p, so the steps that use it differ in just the quantity and
    // take-profit passed in.
    auto numbers = [&](double quantity, json take_profit) {
        Position n = p;
        n.quantity = quantity;
        n.take_profit = std::move(take_profit);
        return n;
    };
    // Each step's event, or a change made to the state directly.
    using Change = std::function<void(AppState&)>;
    // Wraps a maker rather than an event, so each event is built when its step runs. The maker is
    // copied into the step, but what it captures by reference must outlive the loop below.
    auto event_of = [](auto make) -> Change { return [make](AppState& s) { s.apply_update(make()); }; };
    const std::vector<std::pair<std::string, Change>> steps = {
        {"accounts", event_of([] {
             return event::Accounts{Account{.id = "A"}, {Account{.id = "A"}, Account{.id = "B"}}};
         })},
        {"orders", event_of([&] {
             return event::Orders{"", {order("1", "WORKING"), order("2", "WORKING")}};
         })},
        {"same-sized order list", event_of([&] {
             // Length and ids are as before and just one status differs, so comparing sizes or ids
             // would keep stale text.
             return event::Orders{"", {order("1", "FILLED"), order("2", "WORKING")}};
         })},
        {"rejection in place", event_of([] {
             return event::OrderRejection{"C2", "", "no funds"};
         })},
        // A book's lists share the entries that did not change.
        {"an order added in front", [&](AppState& s) { s.orders.insert(0, order("0", "WORKING")); }},
        {"an order added at the end", [&](AppState& s) { s.orders.push_back(order("3", "WORKING")); }},
        {"one shared order changed", [&](AppState& s) { s.orders.replace(2, order("2", "CANCELLED")); }},
        {"an order added and another changed",
         [&](AppState& s) {
             // The list was 0, 1, 2, 3. The insertion makes it 0, 00, 1, 2, 3, which is why order
             // 2 is replaced at index 3 and no longer at 2.
             s.orders.insert(1, order("00", "WORKING"));
             s.orders.replace(3, order("2", "FILLED"));
         }},
        {"a copy's order edited and put back",
         [&](AppState& s) {
             AppState copy = s;
             // Index 4 is order 3. Its limit becomes 0.0 here, which the minus zero step below
             // relies on.
             Order changed = copy.orders[4];
             changed.limit_price = 0.0;
             copy.orders.replace(4, std::move(changed));
             s = copy;
         }},
        {"the same orders read whole again",
         [&](AppState& s) { s.orders = std::vector(s.orders.begin(), s.orders.end()); }},
        {"a limit of minus zero read whole",
         [&](AppState& s) {
             std::vector<Order> read(s.orders.begin(), s.orders.end());
             // The held limit is 0.0, and 0.0 == -0.0 is true, so a plain comparison of orders
             // would keep the old text.
             read[4].limit_price = -0.0;
             s.orders = std::move(read);
         }},
        {"the last order gone", [&](AppState& s) { s.orders = std::vector(s.orders.begin(), s.orders.end() - 1); }},
        {"an order gone from the middle",
         [&](AppState& s) {
             OrderList rest;
             // Leaves out order 1 from 0, 00, 1, 2, so order 2 moves from index 3 to 2 while the
             // two in front keep their places.
             for (std::size_t i = 0; i < s.orders.size(); ++i)
                 if (i != 2) rest.push_back(s.orders[i]);
             s.orders = std::move(rest);
         }},
        {"instruments", event_of([&] {
             return event::Instruments{{instrument("7", "AAPL"), instrument("8", "MSFT")}};
         })},
        {"positions", event_of([&] {
             // p has no symbol and names instrument 7, which the step before put in the instrument
             // list as AAPL.
             return event::Positions{"", {p}};
         })},
        // Values == holds equal that are written otherwise.
        {"position numbers", event_of([&] {
             return event::Positions{"", {numbers(0.0, json(1))}};
         })},
        {"a quantity of minus zero", event_of([&] {
             // The take-profit stays as it was, so the sign of zero is the sole difference from
             // the step before.
             return event::Positions{"", {numbers(-0.0, json(1))}};
         })},
        {"a take-profit as a float", event_of([&] {
             // nlohmann::json holds 1 and 1.0 equal but writes them differently, so equality can't
             // decide whether the positions text may be kept.
             return event::Positions{"", {numbers(-0.0, json(1.0))}};
         })},
        {"instrument replaced", event_of([&] { return event::Instruments{{instrument("9", "AAPL")}}; })},
        {"price", event_of([] {
             return event::PriceUpdate{PriceQuote{"AAPL", 1.5, 1.6, std::nullopt, 3}};
         })},
        {"another price", event_of([] {
             // Two price steps are needed in a row. After the first, the head has been held once,
             // so write_ahead prepares a start, and this step is the one that can use it.
             return event::PriceUpdate{PriceQuote{"MSFT", 2.5, 2.6, 2.55, 4}};
         })},
        {"metrics", event_of([] {
             AccountMetrics m;
             // Metrics belong to the head, so the start written ahead after the last price is out
             // of date and must not be used.
             m.equity = 5.0;
             return event::AccountMetrics{"A", m};
         })},
        {"locate", event_of([&] { return event::ShortLocateUpdate{locate("L1", ShortLocateStatus::Pending)}; })},
        {"locate replaced",
         event_of([&] { return event::ShortLocateUpdate{locate("L1", ShortLocateStatus::Quoted)}; })},
        {"lists set whole",
         [&](AppState& s) {
             // Assigns the lists directly instead of through an event. The encoder recognises
             // instruments by revision, so assignment has to change that as well.
             s.instruments = {instrument("1", "AMD")};
             s.short_locate_requests = {locate("L2", ShortLocateStatus::Declined)};
         }},
        {"a copy changed and put back",
         [&](AppState& s) {
             AppState copy = s;
             // Changes the instrument's id from 1 to 2 in the copy alone. The state the encoder
             // last saw stays as it was until the copy is assigned over it.
             copy.apply_update(event::Instruments{{instrument("2", "AMD")}});
             s = copy;
         }},
        {"a new state of the same shape",
         [&](AppState& s) {
             AppState fresh;
             // The new list has one AMD entry like the held one and differs just in its id, so a
             // revision count that began again in each state could be mistaken for the one already
             // seen.
             fresh.apply_update(event::Instruments{{instrument("1", "AMD")}});
             s = std::move(fresh);
         }},
        {"account switch empties the lists", event_of([] {
             return event::Accounts{Account{.id = "B"}, {Account{.id = "B"}}};
         })},
    };
    AppState s;
    // This encoder writes into the caller's JsonWriter, while the other one below hands out shared
    // texts, so both ways of producing a picture meet every step.
    PictureEncoder encoder;
    // Its next text started after every picture, as a publisher does while it waits.
    PictureEncoder ahead("{\"state\":", "}");
    // The last text taken, still held by its reader while the next is taken.
    PictureText held;
    // Starts empty to match the default PictureText, so the check of the earlier text also holds
    // on the first step.
    std::string held_whole;
    for (const auto& [name, change] : steps) {
        change(s);
        std::string kept;
        JsonWriter w(kept);
        encoder.write(w, s);
        const std::string full = serialize_app_state(s);
        EXPECT_EQ(kept, full) << name;
        // The previous text is still held here, so a part that changed has to go into a new string
        // rather than over the shared one.
        PictureText taken = ahead.take(s);
        // joined() moves the start out of the text it is called on, so it works on a copy and
        // leaves held whole for later checks.
        EXPECT_EQ(PictureText(held).joined(), held_whole) << name << ": the text taken before";
        held = std::move(taken);
        held_whole = "{\"state\":" + full + "}";
        EXPECT_EQ(PictureText(held).joined(), held_whole) << name;
        // Runs after the comparisons, while held still shares the parts, so the next round also
        // shows that preparing a start left the taken text unchanged.
        ahead.write_ahead();
    }
}
