/*
 * Translates the texts and records TWS sends into the model's own types, and keeps no state of its
 * own. Constant tables map the codes, and the function that uses a table decides what an unknown
 * code becomes. The record builders draw on those functions. A refused order is first recast as an
 * open-order report, so it takes the same path as an order TWS reported.
 */
#include "ibkr/mappings.hpp"

#include <cmath>
#include <utility>

#include "ibkr/tws/requests.hpp"
#include "ibkr/tws/wire.hpp"

namespace qmx::ibkr {

namespace {

// Searches the table from the front with an exact, case-sensitive comparison. The size is deduced
// from the array, so a row can be added without touching a count. An empty result leaves the
// fallback to the caller.
template <size_t N>
std::optional<std::string> look_up(const std::pair<std::string_view, std::string_view> (&table)[N],
                                   const std::string& key) {
    for (const auto& [from, to] : table) {
        if (from == key) return std::string(to);
    }
    return std::nullopt;
}

// Several TWS statuses share one model status, three of them "PENDING", so the mapping cannot be
// turned round.
constexpr std::pair<std::string_view, std::string_view> STATUSES[] = {
    {"ApiPending", "PENDING"}, {"PendingSubmit", "PENDING"}, {"PreSubmitted", "PENDING"},   {"Submitted", "WORKING"},
    {"Filled", "FILLED"},      {"Cancelled", "CANCELLED"},   {"ApiCancelled", "CANCELLED"}, {"Inactive", "REJECTED"},
};

constexpr std::pair<std::string_view, std::string_view> ORDER_TYPES[] = {
    {"MKT", "MARKET"}, {"LMT", "LIMIT"}, {"STP", "STOP"}, {"STP LMT", "STOP_LIMIT"}};

// "DAY" needs no row, because time_in_force_from_tws falls back to it.
constexpr std::pair<std::string_view, std::string_view> TIMES_IN_FORCE[] = {
    {"GTC", "GTC"}, {"IOC", "IOC"}, {"GTD", "GTD"}};

constexpr std::pair<std::string_view, std::string_view> SECURITY_TYPES[] = {
    {"STK", "Stock"},      {"OPT", "Option"},      {"FUT", "Future"},    {"IND", "Index"}, {"FOP", "FuturesOption"},
    {"CASH", "ForexPair"}, {"BAG", "Spread"},      {"WAR", "Warrant"},   {"BOND", "Bond"}, {"CMDTY", "Commodity"},
    {"NEWS", "News"},      {"FUND", "MutualFund"}, {"CRYPTO", "Crypto"}, {"CFD", "CFD"},
};

}  // namespace

// Works from the id alone, without asking TWS: the prefix decides whether it is paper money, and
// the currency is fixed to USD.
Account account_from_id(const std::string& id) {
    Account a;
    a.id = id;
    a.account_code = id;
    a.paper_money = id.starts_with(PAPER_ACCOUNT_PREFIX);
    a.currency = "USD";
    return a;
}

// An unknown status passes through unchanged, so TWS's own word stays visible.
std::string order_status_from_tws(const std::string& status) { return look_up(STATUSES, status).value_or(status); }

std::string order_type_from_tws(const std::string& code) { return look_up(ORDER_TYPES, code).value_or(code); }

// Here an unknown code does not pass through but becomes "DAY".
std::string time_in_force_from_tws(const std::string& tif) { return look_up(TIMES_IN_FORCE, tif).value_or("DAY"); }

std::string security_type_name(const std::string& code) {
    // A code without a row keeps its text inside the name: XYZ becomes Other("XYZ").
    return look_up(SECURITY_TYPES, code).value_or("Other(\"" + code + "\")");
}

// A separate status report, when given, takes precedence over the status inside the open-order
// report. It is also the only source of the filled, remaining and average values, which otherwise
// keep the defaults of Order.
Order order_from_tws(const tws::OpenOrderReport& r, const std::optional<tws::OrderStatusReport>& status) {
    Order o;
    std::string id = tws::integer_text(r.order_id);
    o.account = r.account;
    o.order_id = id;
    o.order_chain_id = id;
    o.order_type = order_type_from_tws(r.order_type);
    o.instrument = r.symbol;
    o.status = order_status_from_tws(status ? status->status : r.status);
    o.side = r.action == "BUY" ? "BUY" : "SELL";
    o.tif = time_in_force_from_tws(r.tif);
    o.time_in_force = o.tif;
    o.quantity = r.total_quantity;
    o.limit_price = r.limit_price;
    if (status) {
        o.filled_quantity = status->filled;
        o.remaining_quantity = status->remaining;
        // An average of 0 leaves the field unset, so it is not shown as a fill at price zero.
        if (status->avg_fill_price > 0) o.average_price = status->avg_fill_price;
    }
    return o;
}

void mark_refused(Order& o, const tws::OrderRefusal& r) {
    o.status = "REJECTED";
    o.reject_reason = r.notice.display();
}

// Writes the order as sent in TWS's codes and lets order_from_tws map them back, so a limit order
// goes to its TWS code and returns as the model's word. mark_refused has to come last, because
// order_from_tws sets the status from a report that carries none here.
Order order_from_refusal(const tws::OrderRefusal& r) {
    tws::OpenOrderReport sent;
    sent.order_id = r.order_id;
    sent.client_id = r.client_id;
    sent.symbol = r.order.symbol;
    sent.action = std::string(tws::action_code(r.order.action));
    sent.total_quantity = r.order.quantity;
    sent.order_type = std::string(tws::order_type_code(r.order.order_type));
    sent.limit_price = r.order.limit_price;
    sent.tif = std::string(tws::tif_code(r.order.tif));
    sent.account = r.order.account;
    Order o = order_from_tws(sent, std::nullopt);
    mark_refused(o, r);
    return o;
}

Position position_from_tws(const tws::PositionRow& row) {
    Position p;
    std::string con_id = tws::integer_text(row.con_id);
    // A missing position becomes NaN and not 0, so it cannot pass for a flat one; the cost below
    // turns NaN with it.
    double qty = row.position.value_or(std::nan(""));
    p.quantity = qty;
    // The absolute value keeps the cost of a short position positive: -100 at an average of 150
    // gives 15000.
    p.cost = std::abs(qty) * row.avg_cost;
    p.cost_basis = row.avg_cost;
    // The account is part of the uid, so the same contract held in two accounts gives two
    // different uids.
    p.uid = row.account + "-" + con_id;
    p.account_id = row.account;
    p.symbol = row.symbol;
    p.position_key = PositionKey{con_id, row.symbol};
    return p;
}

SymbolMatch symbol_match_from_tws(const tws::ContractDescription& d) {
    SymbolMatch m;
    m.id = tws::integer_text(d.con_id);
    m.symbol = d.symbol;
    if (!d.description.empty()) m.description = d.description;
    m.instrument_type = security_type_name(d.sec_type);
    return m;
}

Instrument instrument_from_tws(const tws::ContractDetails& d) {
    Instrument i;
    i.id = tws::integer_text(d.con_id);
    i.symbol = d.symbol;
    i.description = d.description.empty() ? d.long_name : d.description;
    i.instrument_type = security_type_name(d.sec_type);
    i.currency = d.currency;
    // A tick of zero or less leaves the increment unset.
    if (d.min_tick > 0) i.price_increment = d.min_tick;
    if (!d.multiplier.empty()) i.multiplier = tws::parse_decimal_text(d.multiplier);
    if (!d.trading_hours.empty()) {
        std::string hours;
        for (const auto& segment : d.trading_hours) {
            // The separator goes in front of every segment but the first, so two segments a and b
            // give "a; b" with nothing trailing.
            if (!hours.empty()) hours += "; ";
            hours += segment;
        }
        i.trading_hours = hours;
    }
    return i;
}

}  // namespace qmx::ibkr
