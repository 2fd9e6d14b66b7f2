// Account pictures of realistic shape for the model benchmarks.
#pragma once

#include <string>

#include "model/app_state.hpp"

namespace qmx::bench {

// Builds accounts, orders, positions and instruments from an index alone, so the same index gives
// the same record in every run and results can be compared. Records are tied together by that
// index: position i refers to the id and symbol of instrument i, and order i to the symbol of
// instrument i % 300. make_state joins them into one AppState of the size asked for, and
// benchmarks call the single makers again to produce events that hit, or deliberately miss, what
// the state holds. Changing an id base or a modulus in one maker therefore changes what those
// events find.
struct StateSize {
    int accounts;
    int positions;
    int orders;
    int instruments;
    int prices;
    int locates;
};

inline constexpr StateSize SMALL{1, 5, 20, 20, 10, 2};
// Has exactly the 300 instruments that make_order's symbols run through, and more instruments than
// positions, so every order and position has its instrument.
inline constexpr StateSize MEDIUM{3, 50, 1000, 300, 100, 20};
// Differs from MEDIUM only in orders and instruments, so a gap between the two comes from those
// lists.
inline constexpr StateSize LARGE{3, 50, 5000, 2000, 100, 20};

// Distinct for each i from 0 up; a negative i would index before the array. For 299: 299 % 8 = 3
// gives AMZN and 299 / 8 = 37, so AMZN37.
inline std::string symbol_of(int i) {
    static const char* const stems[] = {"AAPL", "MSFT", "NVDA", "AMZN", "TSLA", "META", "GOOG", "AMD"};
    return std::string(stems[i % 8]) + std::to_string(i / 8);
}

inline Account make_account(int i) {
    Account a;
    a.id = "ACC-" + std::to_string(100200 + i);
    a.account_code = "Demo account " + std::to_string(i);
    a.paper_money = true;
    a.cash_type = "MARGIN";
    a.trade_asset_types = std::vector<std::string>{"STOCK", "ETF"};
    a.currency = "USD";
    return a;
}

inline Order make_order(int i, const std::string& account) {
    Order o;
    o.account = account;
    o.order_id = std::to_string(880000000 + i);
    o.order_code = "OC-" + std::to_string(552000 + i);
    o.version = 3;
    o.client_order_id = "web-" + std::to_string(1700000000000LL + i);
    o.leg_count = 1;
    o.order_type = i % 3 == 0 ? "MARKET" : "LIMIT";
    o.instrument = symbol_of(i % 300);
    // Every fourth order is filled. Status, final flag, leg and quantities all use the same i % 4
    // test and must keep doing so, or an order would contradict itself: order 4 has 100 filled and
    // 0 remaining, order 5 the reverse.
    o.status = i % 4 == 0 ? "FILLED" : "WORKING";
    o.final_status = i % 4 == 0;
    o.side = i % 2 == 0 ? "BUY" : "SELL";
    o.tif = "DAY";
    // Comes after the instrument is set, as the leg copies it. The last value is present only on
    // filled orders.
    o.legs = std::vector<OrderLeg>{OrderLeg{o.instrument, "OPENING", 187.25 + i * 0.01, 1, 100, i % 4 == 0 ? 100 : 0,
                                            i % 4 == 0 ? 0 : 100,
                                            i % 4 == 0 ? std::optional<double>(187.2431) : std::nullopt}};
    o.issue_time = "2026-12-16T14:31:07Z";
    o.transaction_time = "2026-12-16T14:31:08Z";
    o.order_chain_id = std::to_string(770000000 + i);
    o.quantity = 100;
    o.limit_price = 187.25 + i * 0.01;
    o.filled_quantity = i % 4 == 0 ? 100 : 0;
    o.remaining_quantity = i % 4 == 0 ? 0 : 100;
    o.time_in_force = "DAY";
    o.created_time = 1765895467000LL + i;
    return o;
}

inline Position make_position(int i, const std::string& account) {
    Position p;
    p.uid = "POS-" + std::to_string(4400 + i);
    p.account_id = account;
    // 3000 + i must stay equal to the id in make_instrument; a position whose symbol was cleared
    // can be matched only through this key.
    p.position_key = PositionKey{std::to_string(3000 + i), "PC-" + std::to_string(i)};
    // Even positions are long, odd ones short.
    p.quantity = i % 2 == 0 ? 100 : -250;
    p.cost = 18725.5 + i;
    p.cost_basis = 187.255;
    p.open_cost = 18725.5;
    p.margin_rate = 0.25;
    p.time = 1765895467000LL;
    p.modified_time = 1765895468000LL;
    p.user_login = "trader1";
    p.symbol = symbol_of(i);
    return p;
}

inline Instrument make_instrument(int i) {
    Instrument in;
    in.id = std::to_string(3000 + i);
    in.symbol = symbol_of(i);
    in.description = "Example Corporation " + std::to_string(i) + " Common Stock";
    in.instrument_type = "STOCK";
    in.subtype = "COMMON";
    in.currency = "USD";
    in.currency_precision = 2;
    in.precision = 2;
    in.pips_size = 0.01;
    in.quantity_increment = 1;
    in.quantity_precision = 0;
    in.price_increment = 0.01;
    in.lot_size = 1;
    in.multiplier = 1;
    in.open = true;
    in.trading_hours = "04:00-20:00";
    // Flags are text here, not booleans; every fifth instrument, starting with 0, has false.
    in.additional_fields = TextMap{{"EASY_TO_BORROW", i % 5 == 0 ? "false" : "true"}, {"exchange", "NASDAQ"}};
    return in;
}

// Fills the fields directly, without apply_update, so building a state does not depend on the code
// being measured.
inline AppState make_state(StateSize n) {
    AppState s;
    for (int i = 0; i < n.accounts; ++i) s.accounts.push_back(make_account(i));
    // Needs at least one account: front() on an empty list is undefined.
    s.current_account = s.accounts.front();
    // A reference into the current account, so that must not be reassigned while positions and
    // orders are being made. All of them belong to this first account.
    const std::string& acct = s.current_account->id;
    s.metrics = AccountMetrics{100000.5, -120.25,  99880.25, 25000,  20000, 99880.25,
                               50000,    199760.5, 50000,    310.75, 190.5, -120.25};
    // Each account gets a copy of the same figures.
    for (int i = 0; i < n.accounts; ++i) s.metrics_cache[s.accounts[i].id] = *s.metrics;
    for (int i = 0; i < n.positions; ++i) s.positions.push_back(make_position(i, acct));
    for (int i = 0; i < n.orders; ++i) s.orders.push_back(make_order(i, acct));
    for (int i = 0; i < n.instruments; ++i) s.instruments.push_back(make_instrument(i));
    for (int i = 0; i < n.prices; ++i) {
        std::string sym = symbol_of(i);
        // Keyed by symbol, and symbols are distinct, so the map ends up with exactly n.prices
        // entries.
        s.prices[sym] = PriceQuote{sym, 187.24 + i, 187.26 + i, 187.25 + i, 1765895467000LL + i};
    }
    for (int i = 0; i < n.locates; ++i)
        s.short_locate_requests.push_back(
            ShortLocateRequest{"SL-" + std::to_string(i), symbol_of(i), 1000, "LOCATE-A", ShortLocateStatus::Quoted,
                               ShortLocateQuote{1000, 0.015, 15, "2026-12-16T15:00:00Z"}, "2026-12-16T14:30:00Z"});
    s.short_locate_destinations = {"LOCATE-A", "LOCATE-B"};
    s.connected = true;
    s.status = "Connected";
    return s;
}

}  // namespace qmx::bench
