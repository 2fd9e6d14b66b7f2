/*
 * Feeds broker events to AppState and checks what apply_update returns, what the state then holds
 * and, in many tests, the exact text printed to stderr. Small builders make accounts, orders,
 * positions, metrics and instruments with just the fields a rule looks at, and apply() wraps one
 * event in a capture of stderr. The tests build state through earlier events where the route
 * matters, and assign fields directly where a starting point is needed that events would not leave
 * behind. The log checks depend on the debug switch, which a static initialiser turns on before
 * main runs.
 */
#include "model/app_state.hpp"

#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>

#include "base/debug_switch.hpp"

using namespace qmx;

namespace {

// The store's log lines carry behaviour; switch them on before anything in
// this binary checks the switch.
const bool debug_on = [] {
    // The last argument makes setenv overwrite a value already in the environment, so the log
    // checks don't depend on how the binary was started.
    setenv("QUILLMEX_DEBUG", "1", 1);
    return true;
}();

Account acct(std::string id) {
    Account a;
    a.id = std::move(id);
    return a;
}

// The current account and the list are independent: nothing here requires the current id to be
// among ids. Passing nullopt with {"A"} gives an event that lists an account but names none as
// current.
event::Accounts accounts(std::optional<std::string> current, std::vector<std::string> ids) {
    event::Accounts e;
    if (current) e.current_account = acct(*current);
    for (auto& id : ids) e.available_accounts.push_back(acct(id));
    return e;
}

// The symbol is left unset on purpose, so a symbol found later must have been filled in by
// apply_update. Without an instrument id the position has no key either, and so nothing to look a
// symbol up by.
Position pos(std::string uid, std::optional<std::string> instrument_id = std::nullopt) {
    Position p;
    p.uid = std::move(uid);
    if (instrument_id) p.position_key = PositionKey{instrument_id, "PC"};
    return p;
}

Order order(std::string id) {
    Order o;
    o.order_id = std::move(id);
    return o;
}

// Sets equity alone; the tests use the number as a marker that tells which event's metrics ended
// up in the state.
AccountMetrics metrics(double equity) {
    AccountMetrics m;
    m.equity = equity;
    return m;
}

// Both parts are optional because the tests also need instruments that carry no symbol.
Instrument instrument(std::optional<std::string> id, std::optional<std::string> symbol) {
    Instrument i;
    i.id = std::move(id);
    i.symbol = std::move(symbol);
    return i;
}

// Applies events and returns what the store printed.
struct Logged {
    bool result;
    std::string log;
};
// Takes the event by value and moves it into the state, so a caller that still needs its event
// passes a copy. The capture must be closed before the next one opens, since GoogleTest allows a
// single stderr capture at a time; calls therefore can't be nested. Whatever was printed during
// the update is returned together with the result.
Logged apply(AppState& s, BrokerEvent e) {
    testing::internal::CaptureStderr();
    bool r = s.apply_update(std::move(e));
    return {r, testing::internal::GetCapturedStderr()};
}

}  // namespace

TEST(AppState, FreshState) {
    // Asserted first, so that a switch that did not take effect shows up here by itself and not
    // just as mismatched log texts in the other tests.
    ASSERT_TRUE(debug_enabled());
    AppState s;
    EXPECT_FALSE(s.current_account);
    EXPECT_FALSE(s.metrics);
    EXPECT_FALSE(s.connected);
    EXPECT_EQ(s.status, "Disconnected");
    EXPECT_EQ(s.current_account_id(), std::nullopt);
    EXPECT_TRUE(s.matches_current_account("anything"));
    s.apply_update(accounts("A", {"A"}));
    EXPECT_TRUE(s.matches_current_account(""));
    EXPECT_TRUE(s.matches_current_account("A"));
    // Ids are compared exactly: "a" is not "A".
    EXPECT_FALSE(s.matches_current_account("a"));
}

// Positions and orders that arrive before the account list are held per
// account and applied when the list names that account.
TEST(AppState, BufferingBeforeCurrentAccount) {
    AppState s;
    // The instrument has to be known before the buffered positions are applied, because that is
    // when their symbols are filled in. Id 7 is listed and gives p1 "AAPL"; id 8 is not, so p2
    // keeps no symbol.
    s.apply_update(event::Instruments{{instrument("7", "AAPL")}});
    EXPECT_FALSE(s.apply_update(event::Positions{"A", {pos("p1", "7"), pos("p2", "8")}}));
    EXPECT_TRUE(s.positions.empty());
    // A buffered event returns false, as nothing the page sees has changed yet. A second list for
    // the same account replaces the first one, so o1 is gone and the later log line counts 2
    // orders, not 3.
    EXPECT_FALSE(s.apply_update(event::Orders{"A", {order("o1")}}));
    EXPECT_FALSE(s.apply_update(event::Orders{"A", {order("o2"), order("o3")}}));
    EXPECT_FALSE(s.apply_update(event::Orders{"B", {order("b1")}}));

    // This single event takes A's lists out of the buffers, applies them and drops what was held
    // for B, although B is in the available accounts too. An account that becomes current later
    // does not get a list held from before this point.
    auto r = apply(s, accounts("A", {"A", "B"}));
    EXPECT_TRUE(r.result);
    ASSERT_EQ(s.positions.size(), 2u);
    EXPECT_EQ(s.positions[0].symbol, "AAPL");
    EXPECT_FALSE(s.positions[1].symbol);
    ASSERT_EQ(s.orders.size(), 2u);  // only the later list for A
    EXPECT_EQ(s.orders[0].order_id, "o2");
    EXPECT_TRUE(s.pending_positions.empty());
    EXPECT_TRUE(s.pending_orders.empty());  // B's list is discarded
    EXPECT_EQ(r.log,
              "[state] ACCOUNTS: old_current=None new_current=Some(\"A\") available=2\n"
              "[state] Account changed \xE2\x80\x94 metrics_cached=false\n"
              "[state] Applying 2 buffered positions for account A\n"
              "[state] Applying 2 buffered orders for account A\n");
}

TEST(AppState, BufferedListsForAnotherAccountAreDropped) {
    AppState s;
    s.apply_update(event::Positions{"A", {pos("p1")}});
    // The result is true even though no list was applied: the accounts themselves changed. A is
    // available here but not current, which isn't enough to keep its buffered positions.
    EXPECT_TRUE(s.apply_update(accounts("B", {"A", "B"})));
    EXPECT_TRUE(s.positions.empty());
    EXPECT_TRUE(s.pending_positions.empty());
    s.apply_update(event::Positions{"A", {pos("p1")}});  // B is current now: dropped, not buffered
    EXPECT_TRUE(s.pending_positions.empty());
    EXPECT_TRUE(s.positions.empty());
}

// One row per rule of the Orders / Positions / AccountMetrics events.
TEST(AppState, AccountScopedEventRules) {
    struct Case {
        // Each row gives the current account, if there is one, the event, the expected result and
        // a predicate over the state afterwards. The name is printed on failure, as the rows share
        // the same two checks.
        const char* name;
        std::optional<std::string> current;
        BrokerEvent event;
        bool result;
        std::function<bool(const AppState&)> holds;
    } cases[] = {
        {"orders with empty id and no account apply at once", std::nullopt, event::Orders{"", {order("o")}}, true,
         [](const AppState& s) { return s.orders.size() == 1 && s.pending_orders.empty(); }},
        {"orders for the current account", "A", event::Orders{"A", {order("o")}}, true,
         [](const AppState& s) { return s.orders.size() == 1; }},
        {"orders for another account are dropped", "A", event::Orders{"B", {order("o")}}, false,
         [](const AppState& s) { return s.orders.size() == 1 && s.pending_orders.empty(); }},
        {"an empty list empties", "A", event::Orders{"", {}}, true, [](const AppState& s) { return s.orders.empty(); }},
        {"positions for another account are dropped", "A", event::Positions{"B", {pos("x")}}, false,
         [](const AppState& s) { return s.positions.size() == 1; }},
        {"positions get symbols from instruments", "A", event::Positions{"", {pos("x", "7"), pos("y")}}, true,
         [](const AppState& s) { return s.positions[0].symbol == "AAPL" && !s.positions[1].symbol; }},
        {"a symbol the broker sent is kept", "A", event::Positions{"", {[] {
                                                                       // The instrument list maps id 7 to "AAPL", so a fill
                                                                       // that ignored the symbol already present would turn
                                                                       // "AAPL.US" into "AAPL".
                                                                       Position p = pos("x", "7");
                                                                       p.symbol = "AAPL.US";
                                                                       return p;
                                                                   }()}},
         true, [](const AppState& s) { return s.positions[0].symbol == "AAPL.US"; }},
        {"metrics for another account are cached only", "A", event::AccountMetrics{"B", metrics(2)}, false,
         [](const AppState& s) { return s.metrics->equity == 1.0 && s.metrics_cache.at("B").equity == 2.0; }},
        {"metrics with empty id apply, not cached", "A", event::AccountMetrics{"", metrics(3)}, true,
         [](const AppState& s) { return s.metrics->equity == 3.0 && !s.metrics_cache.contains(""); }},
        {"metrics without current account are cached and applied", std::nullopt, event::AccountMetrics{"Z", metrics(4)},
         true, [](const AppState& s) { return s.metrics->equity == 4.0 && s.metrics_cache.at("Z").equity == 4.0; }},
    };
    // The reference is not const because the event is moved out of its row; each row can be run
    // once.
    for (auto& c : cases) {
        AppState s;
        s.instruments = {instrument("7", "AAPL")};
        // Rows with a current account start from one order, one position and equity 1. A dropped
        // event must leave those counts at 1, and an accepted list of one must also give 1, since
        // it replaces the old list; appending would give 2. The accounts event has to come first,
        // as it sets the account that the later events are matched against.
        if (c.current) {
            s.apply_update(accounts(*c.current, {*c.current, "B"}));
            s.apply_update(event::Orders{"", {order("old")}});
            s.apply_update(event::Positions{"", {pos("old")}});
            // The empty id applies the metrics without caching them, so an entry found in
            // metrics_cache afterwards comes from the row's own event.
            s.apply_update(event::AccountMetrics{"", metrics(1)});
        }
        EXPECT_EQ(s.apply_update(std::move(c.event)), c.result) << c.name;
        EXPECT_TRUE(c.holds(s)) << c.name;
    }
}

// Follows one account through three accounts events: named again, no longer current, then current
// once more. The metrics survive the middle step in the cache, because they arrived under the
// non-empty id "A"; positions and orders have no such cache.
TEST(AppState, AccountsEventKeepsOrClearsThePicture) {
    AppState s;
    s.apply_update(accounts("A", {"A", "B"}));
    s.apply_update(event::AccountMetrics{"A", metrics(5)});
    s.apply_update(event::Positions{"A", {pos("p")}});
    s.apply_update(event::Orders{"A", {order("o")}});

    // Same account again: the picture stays, the account record follows the event.
    event::Accounts again = accounts("A", {"A"});
    // Changes the record but not its id. The id decides whether the picture is kept, while the
    // record itself is still taken from the new event.
    again.current_account->currency = "EUR";
    auto same = apply(s, std::move(again));
    EXPECT_TRUE(same.result);
    EXPECT_EQ(s.current_account->currency, "EUR");
    EXPECT_EQ(s.accounts.size(), 1u);
    EXPECT_EQ(s.positions.size(), 1u);
    EXPECT_EQ(s.orders.size(), 1u);
    EXPECT_EQ(s.metrics->equity, 5.0);
    EXPECT_EQ(same.log, "[state] ACCOUNTS: old_current=Some(\"A\") new_current=Some(\"A\") available=1\n");

    // No current account any more: everything account-scoped goes.
    EXPECT_TRUE(s.apply_update(accounts(std::nullopt, {"A"})));
    EXPECT_FALSE(s.current_account);
    EXPECT_FALSE(s.metrics);
    EXPECT_TRUE(s.positions.empty());
    EXPECT_TRUE(s.orders.empty());

    // Back to A: its cached metrics show at once.
    auto back = apply(s, accounts("A", {"A"}));
    // Equity 5 was cached by the first metrics event and outlived the step that cleared metrics,
    // so no new metrics event is needed here.
    EXPECT_EQ(s.metrics->equity, 5.0);
    EXPECT_NE(back.log.find("metrics_cached=true"), std::string::npos);
}

TEST(AppState, AccountSwitched) {
    AppState s;
    s.apply_update(accounts("A", {"A", "B"}));
    s.apply_update(event::Positions{"", {pos("p")}});
    s.apply_update(event::Orders{"", {order("o")}});
    // Arrives while A is current, so it goes to the cache alone and is what the switch to B picks
    // up at the end of the test.
    s.apply_update(event::AccountMetrics{"B", metrics(9)});

    // Unknown account: refused, nothing changes.
    AppState before = s;
    auto unknown = apply(s, event::AccountSwitched{"C"});
    EXPECT_FALSE(unknown.result);
    // Compares the whole state, internal maps included, so a refused switch can't leave a partial
    // change behind unnoticed.
    EXPECT_EQ(s, before);
    EXPECT_EQ(unknown.log,
              "[state] ACCOUNT_SWITCHED: old=Some(\"A\") new=C\n"
              "[state] ACCOUNT_SWITCHED: account C not found in accounts list\n");

    // Same account with nothing cached: metrics go, lists stay.
    s.metrics = metrics(1);
    // The metrics were assigned directly and so never reached the cache. A switch takes metrics
    // from the cache even when the account stays the same, and with no entry for A it leaves none.
    // The lists are kept because the id did not change.
    auto same = apply(s, event::AccountSwitched{"A"});
    EXPECT_TRUE(same.result);
    EXPECT_FALSE(s.metrics);
    EXPECT_EQ(s.positions.size(), 1u);
    EXPECT_EQ(s.orders.size(), 1u);
    EXPECT_EQ(same.log,
              "[state] ACCOUNT_SWITCHED: old=Some(\"A\") new=A\n"
              "[state] Switched to account A, same=true, metrics_cached=false\n");

    // Another account: its cached metrics, empty lists; buffers not consulted.
    s.pending_orders["B"] = {order("buffered")};
    // Orders must come out empty although a list for B sits in pending_orders: a switch doesn't
    // read the buffers, unlike an accounts event. B's equity of 9 does appear, since it comes from
    // the cache.
    auto other = apply(s, event::AccountSwitched{"B"});
    EXPECT_TRUE(other.result);
    EXPECT_EQ(s.current_account_id(), "B");
    EXPECT_EQ(s.metrics->equity, 9.0);
    EXPECT_TRUE(s.positions.empty());
    EXPECT_TRUE(s.orders.empty());
    EXPECT_NE(other.log.find("same=false, metrics_cached=true"), std::string::npos);
}

TEST(AppState, MetricsLogLines) {
    AppState s;
    s.apply_update(accounts("A", {"A"}));
    AccountMetrics m;
    m.equity = 100;
    m.open_pl = -1.5;
    // Whole numbers are printed with a decimal part, so 100 becomes Some(100.0), and unset fields
    // print as None.
    auto r = apply(s, event::AccountMetrics{"A", m});
    EXPECT_EQ(r.log,
              "[state] ACCOUNT_METRICS accountId=\"A\" current=Some(\"A\") matches=true\n"
              "[state] Metrics values: equity=Some(100.0) bp=None openPl=Some(-1.5) dayRpl=None\n");
    // For an account that is not current the line with the values is left out, so the log has the
    // matching line alone.
    auto other = apply(s, event::AccountMetrics{"B", m});
    EXPECT_EQ(other.log, "[state] ACCOUNT_METRICS accountId=\"B\" current=Some(\"A\") matches=false\n");
}

TEST(AppState, InstrumentsReplaceBySymbol) {
    AppState s;
    // An event with no instruments still returns true; the result does not depend on whether an
    // entry was added.
    EXPECT_TRUE(s.apply_update(event::Instruments{}));
    s.apply_update(event::Instruments{{instrument("1", "A"), instrument("2", std::nullopt), instrument("3", "B")}});
    // Traced by slot: 4 replaces 1 under "A", then 5 replaces 4 in the same slot, and 6 replaces 2
    // because both lack a symbol. 3 is untouched, so the size stays 3 and the order is 5, 6, 3.
    auto r = apply(s, event::Instruments{{instrument("4", "A"), instrument("5", "A"), instrument("6", std::nullopt)}});
    EXPECT_TRUE(r.result);
    ASSERT_EQ(s.instruments.size(), 3u);
    EXPECT_EQ(s.instruments[0].id, "5");  // replaced in place, twice
    EXPECT_EQ(s.instruments[1].id, "6");  // absent symbols count as equal
    EXPECT_EQ(s.instruments[2].id, "3");
    // Cuts the log at the first newline, so just the line for the first instrument of the event is
    // compared.
    EXPECT_EQ(r.log.substr(0, r.log.find('\n')), "[state] INSTRUMENT sym=Some(\"A\") additionalFields=None");

    Instrument with_fields = instrument("9", "C");
    with_fields.additional_fields = TextMap{{"EASY_TO_BORROW", "1"}};
    EXPECT_EQ(apply(s, event::Instruments{{with_fields}}).log,
              "[state] INSTRUMENT sym=Some(\"C\") additionalFields=Some({\"EASY_TO_BORROW\": \"1\"})\n");
}

// Instruments are found by key, and the first match still wins after a
// list set whole with repeats and after an entry changes its id in place.
TEST(AppState, KeyedLookupsAnswerAsAScanInListOrder) {
    AppState s;
    // Assigning a list keeps its repeats, here two entries with id 1 and two with symbol "A".
    // Merging by events would have folded the two "A" entries into one.
    s.instruments = {instrument("1", "A"), instrument("1", "B"), instrument("2", "A")};
    s.apply_update(event::Instruments{{instrument("3", "A")}});  // the first "A" only
    ASSERT_EQ(s.instruments.size(), 3u);
    EXPECT_EQ(s.instruments[0].id, "3");
    EXPECT_EQ(s.instruments[2].id, "2");

    struct Case {
        std::string instrument_id;
        std::optional<std::string> symbol;
    };
    // After the update the list is 3/A, 1/B, 2/A. Id 1 was first held by the "A" entry, which now
    // has id 3, so the lookup must move on to "B". Id 9 has no entry and gives no symbol.
    const Case cases[] = {{"1", "B"}, {"3", "A"}, {"2", "A"}, {"9", std::nullopt}};
    // Reads the lookups through the public path: positions without symbols go in, and the filled
    // symbols come out. It works on a copy so that s gets no positions, and the empty account id
    // makes the list apply at once, as no account is current.
    auto symbols_of = [&](const AppState& state) {
        std::vector<Position> list;
        for (const Case& c : cases) list.push_back(pos("p" + c.instrument_id, c.instrument_id));
        AppState copy = state;  // a copy keeps its index
        copy.apply_update(event::Positions{"", std::move(list)});
        return copy.positions;
    };
    auto filled = symbols_of(s);
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(filled[i].symbol, cases[i].symbol) << i;

    // "B" gives id 1 up: the next holder of id 1 is none, id 4 is "B".
    s.apply_update(event::Instruments{{instrument("4", "B")}});
    filled = symbols_of(s);
    // The first case asks for id 1, whose last holder "B" now has id 4. An index entry left over
    // from the old id would still answer "B".
    EXPECT_EQ(filled[0].symbol, std::nullopt);
    AppState moved = std::move(s);
    moved.apply_update(event::Positions{"", {pos("q", "4")}});
    // The moved-to state must find id 4 without having the list set again.
    EXPECT_EQ(moved.positions[0].symbol, "B");
    EXPECT_TRUE(s.instruments.empty());
    s.apply_update(event::Instruments{{instrument("5", "B")}});
    EXPECT_EQ(s.instruments.size(), 1u);  // the emptied list lost its index too
}

TEST(AppState, PriceUpdateMergesPresentFields) {
    AppState s;
    auto first = apply(s, event::PriceUpdate{PriceQuote{"X", 1.0, 2.0, 3.0, 10}});
    EXPECT_TRUE(first.result);
    EXPECT_EQ(first.log, "[state] PRICE_UPDATE symbol=X bid=Some(1.0) ask=Some(2.0) last=Some(3.0)\n");
    // Unset fields leave the stored ones alone: the bid goes from 1.0 to 1.5, while 2.0, 3.0 and
    // 10 stay from the first quote. A symbol's first quote has nothing to merge with, so the
    // fields missing for "Y" stay unset.
    EXPECT_TRUE(s.apply_update(event::PriceUpdate{PriceQuote{"X", 1.5, std::nullopt, std::nullopt, std::nullopt}}));
    EXPECT_EQ(s.prices.at("X"), (PriceQuote{"X", 1.5, 2.0, 3.0, 10}));
    s.apply_update(event::PriceUpdate{PriceQuote{"Y", 4.0, std::nullopt, std::nullopt, std::nullopt}});
    EXPECT_EQ(s.prices.at("Y"), (PriceQuote{"Y", 4.0, std::nullopt, std::nullopt, std::nullopt}));
}

TEST(AppState, ShortLocatesReplaceById) {
    AppState s;
    ShortLocateRequest r{"L1", "XYZ", 100, "D", ShortLocateStatus::Pending, std::nullopt, "t"};
    EXPECT_TRUE(s.apply_update(event::ShortLocateUpdate{r}));
    s.apply_update(
        event::ShortLocateUpdate{ShortLocateRequest{"L2", "ABC", 5, "D", ShortLocateStatus::Pending, {}, "t"}});
    r.status = ShortLocateStatus::Quoted;
    r.quote = ShortLocateQuote{100, 0.02, 2.0, "e"};
    // The second event for L1 must overwrite slot 0 and leave L2 in slot 1; appending would make
    // the size 3.
    auto logged = apply(s, event::ShortLocateUpdate{r});
    ASSERT_EQ(s.short_locate_requests.size(), 2u);
    EXPECT_EQ(s.short_locate_requests[0], r);
    EXPECT_EQ(logged.log, "[state] SHORT_LOCATE_UPDATE: id=L1 symbol=XYZ status=Quoted\n");

    auto dest = apply(s, event::ShortLocateDestinations{{"D1", "D\"2"}});
    // The list is stored, yet the result is false, as it isn't part of the published picture.
    EXPECT_FALSE(dest.result);
    EXPECT_EQ(s.short_locate_destinations, (std::vector<std::string>{"D1", "D\"2"}));
    EXPECT_EQ(dest.log, "[state] SHORT_LOCATE_DESTINATIONS: [\"D1\", \"D\\\"2\"]\n");
}

TEST(AppState, OrderRejectionMarksMatchingOrders) {
    // Three orders that pull the rules apart: a is rejected and has code C1, b is still working
    // but has the id C1, and c is rejected and already carries a reason. All share the symbol, so
    // the status alone decides what a match by symbol marks.
    auto make = [] {
        AppState s;
        Order a = order("100");
        a.order_code = "C1";
        a.instrument = "AAPL";
        a.status = "REJECTED";
        Order b = order("C1");  // id equal to another order's code
        b.instrument = "AAPL";
        b.status = "WORKING";
        Order c = order("200");
        c.instrument = "AAPL";
        c.status = "REJECTED";
        c.reject_reason = "old";
        s.orders = {a, b, c};
        return s;
    };
    struct Case {
        const char* name;
        event::OrderRejection e;
        bool result;
        // One flag per order a, b, c. In the "both" row, code 200 matches c by its id and the
        // symbol matches a and c; b stays unmarked because it is not rejected. Where c is marked,
        // the new reason has replaced "old".
        std::vector<bool> marked;
    } cases[] = {
        {"by code matches order_code or order_id", {"C1", "", "r"}, true, {true, true, false}},
        {"by symbol only rejected orders", {"", "AAPL", "r"}, true, {true, false, true}},
        {"both", {"200", "AAPL", "r"}, true, {true, false, true}},
        {"nothing matches", {"zz", "MSFT", "r"}, false, {false, false, false}},
        {"empty code and symbol match nothing", {"", "", "r"}, false, {false, false, false}},
    };
    for (const auto& c : cases) {
        AppState s = make();
        EXPECT_EQ(s.apply_update(c.e), c.result) << c.name;
        // Checks the unmarked orders as well, so a rule that matches too much fails too. An
        // unmarked c still holds "old", which differs from "r".
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(s.orders[i].reject_reason == "r", c.marked[i]) << c.name << " order " << i;
    }
    AppState s = make();
    EXPECT_EQ(apply(s, event::OrderRejection{"C1", "AAPL", "no funds"}).log,
              "[state] ORDER_REJECTION: code=C1 symbol=AAPL reason=no funds\n");
}

TEST(AppState, EventsThePageDoesNotSee) {
    AppState s;
    auto routes = apply(s, event::DefaultRoutes{RouteMap{{"A", {{"STOCK", "R1"}}}}});
    // False tells the caller there is nothing to publish; it does not mean the event was ignored,
    // as the stored route shows.
    EXPECT_FALSE(routes.result);
    EXPECT_EQ(s.default_routes.at("A").at("STOCK"), "R1");
    EXPECT_EQ(routes.log, "[state] DEFAULT_ROUTES: {\"A\": {\"STOCK\": \"R1\"}}\n");

    auto settings = apply(s, event::UserSettings{TextMap{{"a", "1"}, {"b", "2"}}});
    EXPECT_FALSE(settings.result);
    EXPECT_EQ(s.user_settings.size(), 2u);
    // The log gives the number of settings, not their names or values.
    EXPECT_EQ(settings.log, "[state] USER_SETTINGS: 2 keys\n");

    AppState before = s;
    auto beat = apply(s, event::Heartbeat{});
    EXPECT_FALSE(beat.result);
    EXPECT_EQ(beat.log, "");
    EXPECT_EQ(s, before);
}

// Copies published to the page must not share anything with the live state.
TEST(AppState, CopyIsIndependent) {
    AppState s;
    s.apply_update(accounts("A", {"A"}));
    s.apply_update(event::Orders{"", {order("o")}});
    AppState copy = s;
    // A rejection writes into an order already in the list. If the copy shared that storage, the
    // reason would appear there as well; replacing the whole list would not reveal this.
    s.apply_update(event::OrderRejection{"o", "", "r"});
    EXPECT_FALSE(copy.orders[0].reject_reason);
    EXPECT_EQ(s.orders[0].reject_reason, "r");
}
