// Writes the page's test fixtures with the back-end's own encoders, so the page
// tests read exactly the field names and forms the window sends.
// Usage: qmx_page_fixtures <output.json>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "config/config_payload.hpp"
#include "config/hotkeys.hpp"
#include "model/app_state.hpp"
#include "model/page_json.hpp"

namespace {

using namespace qmx;

// Builds one made-up trading session from constants and writes it as a single JSON object with the
// keys hotkeys, config, state and locate. trading_state assembles the account picture, with the
// helpers filled and position supplying its repeated records, and quoted_locate adds a separate
// locate request. main encodes each part and joins the texts. No clock is read here, so the times
// stay fixed from run to run.
Order filled(std::string chain, std::string symbol, std::string side, std::string effect, double quantity, double price,
             std::string time) {
    Order o;
    o.account = "ACC-1";
    o.order_id = "O" + chain;
    o.order_chain_id = chain;
    o.order_type = "LIMIT";
    o.instrument = symbol;
    o.status = "FILLED";
    o.final_status = true;
    o.side = side;
    o.tif = "DAY";
    OrderLeg leg;
    leg.instrument = symbol;
    leg.position_effect = effect;
    leg.quantity = quantity;
    o.legs = std::vector<OrderLeg>{leg};
    o.transaction_time = time;
    o.quantity = quantity;
    o.limit_price = price;
    o.average_price = price;
    o.filled_quantity = quantity;
    o.remaining_quantity = 0.0;
    return o;
}

// The sign of the quantity gives the side, and cost carries the same sign: 200 at 187.42 costs
// 37484, while -50 at 241.3 costs -12065. The callers pass both figures and nothing here checks
// them, so change them together.
Position position(std::string symbol, double quantity, double cost, double cost_basis) {
    Position p;
    p.uid = "P-" + symbol;
    p.account_id = "ACC-1";
    p.position_key = PositionKey{"I-" + symbol, "PC-" + symbol};
    p.quantity = quantity;
    p.cost = cost;
    p.cost_basis = cost_basis;
    p.symbol = symbol;
    return p;
}

AppState trading_state() {
    AppState s;
    Account paper;
    paper.id = "ACC-1";
    paper.account_code = "D1001";
    paper.paper_money = true;
    paper.cash_type = "MARGIN";
    paper.trade_asset_types = std::vector<std::string>{"STOCK"};
    paper.currency = "USD";
    // Copied once the shared fields are set, so both accounts have the same cash type, asset types
    // and currency; a field set on paper below this line would not reach live.
    Account live = paper;
    live.id = "ACC-2";
    live.account_code = "L2002";
    live.paper_money = false;
    s.current_account = paper;
    s.accounts = {paper, live};

    AccountMetrics m;
    m.equity = 100250.75;
    m.stock_buying_power = 10000;
    m.open_pl = 125.5;
    m.initial_margin = 2500;
    s.metrics = m;  // no day_closed_pl: the page shows 0.00

    s.positions = {position("AAPL", 200, 37484, 187.42), position("TSLA", -50, -12065, 241.3)};

    // Built by hand because filled would mark it final; its legs and fill figures are left as
    // Order's defaults.
    Order working;
    working.order_chain_id = "4";
    working.order_id = "O4";
    working.order_type = "LIMIT";
    working.instrument = "NVDA";
    working.status = "WORKING";
    working.side = "BUY";
    working.quantity = 10.0;
    working.limit_price = 480.25;
    working.transaction_time = "2024-01-02T14:20:30Z";
    s.orders = {filled("1", "AAPL", "BUY", "OPENING", 200, 187.42, "2024-01-02T14:01:10Z"),
                filled("2", "AAPL", "SELL", "CLOSING", 100, 188.1, "2024-01-02T14:12:44Z"), working};

    Instrument aapl;
    aapl.id = "I-AAPL";
    aapl.symbol = "AAPL";
    aapl.description = "Apple Inc.";
    aapl.additional_fields = TextMap{{"VELOCITY_EASY_TO_BORROW", "true"}};
    s.instruments = {aapl};

    PriceQuote q;
    q.symbol = "AAPL";
    q.bid = 188.05;
    q.ask = 188.07;
    q.last = 188.06;
    // Milliseconds since the Unix epoch: 2024-01-02 at 14:30:00 UTC, after the orders above.
    q.timestamp = 1704205800000;
    s.prices.emplace("AAPL", q);

    s.connected = true;
    s.status = "Connected";
    return s;
}

ShortLocateRequest quoted_locate() {
    ShortLocateRequest r;
    r.id = "L1";
    r.symbol = "GME";
    r.requested_quantity = 1500;
    r.destination = "ABC_SHORT_LOCATE";
    r.status = ShortLocateStatus::Quoted;
    // The total is quantity times price per share, 1500 * 0.0125 = 18.75, and the quote's time is
    // two minutes after created_at.
    r.quote = ShortLocateQuote{1500, 0.0125, 18.75, "2024-01-02T14:31:00Z"};
    r.created_at = "2024-01-02T14:29:00Z";
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: qmx_page_fixtures <output.json>\n";
        return 2;
    }
    ConfigPayload config;
    config.base_url = "https://demo.example.test";
    config.username = "trader";
    config.password = "pw";
    config.client_id = 0;
    config.account_id = "ACC-1";
    config.theme = "terminal";

    // Each encoder's text goes in unquoted as a nested value, so the keys, commas and braces
    // written here must keep the whole valid JSON.
    std::string out = "{\"hotkeys\":" + hotkeys_json(default_hotkeys());
    out += ",\"config\":" + encode_config_payload(config);
    out += ",\"state\":" + serialize_app_state(trading_state());
    out += ",\"locate\":" + serialize_short_locate_request(quoted_locate());
    out += "}\n";

    std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
    file << out;
    // A failed open or write leaves the stream in a failed state, and flushing first brings out
    // errors on text still buffered, so this one test covers all three.
    if (!file.flush()) {
        std::cerr << "cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
