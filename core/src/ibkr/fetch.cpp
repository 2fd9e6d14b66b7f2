/*
 * Performs the one-shot reads that fill the first picture of a session. Each fetch opens a stream
 * on the client, drains it with next() until it yields nothing, and converts the rows it keeps.
 * Positions and open orders then ask the stream whether it completed, so a cut-short read becomes
 * an error, while the account summary keeps whatever arrived. Open orders stay as raw report and
 * status pairs until orders_of turns them into trading records.
 */
#include "ibkr/fetch.hpp"

#include <map>

#include "base/debug_switch.hpp"
#include "ibkr/mappings.hpp"
#include "ibkr/tws/wire.hpp"

namespace qmx::ibkr {

namespace {

std::string joined_tags() {
    std::string tags;
    for (auto t : tws::ACCOUNT_SUMMARY_TAGS) {
        if (!tags.empty()) tags += ",";
        tags += t;
    }
    return tags;
}

// A tag TWS did not send gives an empty optional, so a missing figure is never shown as zero.
std::optional<double> tag(const std::map<std::string, double>& table, const char* name) {
    auto it = table.find(name);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

}  // namespace

std::optional<AccountMetrics> fetch_account_summary(tws::TwsClient& client, const std::string& account_id) {
    static const std::string tags = joined_tags();
    // The request covers the "All" group, so rows of other accounts arrive too and are skipped in
    // the loop.
    auto stream = client.account_summary("All", tags);
    if (!stream) return std::nullopt;
    std::map<std::string, double> table;
    while (auto row = stream->next()) {
        if (row->account != account_id) continue;
        // The last row of a tag wins, whatever its currency.
        if (auto v = tws::parse_decimal_text(row->value)) table[row->tag] = *v;
    }
    // Values that do not parse as numbers, such as an account type, never enter the table; if
    // nothing else came, there are no metrics.
    if (table.empty()) return std::nullopt;
    AccountMetrics m;
    m.available_funds = tag(table, "AvailableFunds");
    m.open_pl = tag(table, "UnrealizedPnL");
    m.equity = tag(table, "EquityWithLoanValue");
    m.initial_margin = tag(table, "InitMarginReq");
    m.maintenance_margin = tag(table, "MaintMarginReq");
    m.net_liquidation = tag(table, "NetLiquidation");
    m.cash_without_loan = tag(table, "TotalCashValue");
    m.stock_buying_power = tag(table, "BuyingPower");
    m.day_closed_pl = tag(table, "RealizedPnL");
    return m;
}

Result<std::vector<Position>> fetch_positions(tws::TwsClient& client, const std::string& account_id) {
    auto stream = client.positions();
    if (!stream) {
        log_line("[ibkr] failed to fetch positions: " + stream.error().text);
        return fail(stream.error());
    }
    std::vector<Position> out;
    while (auto row = stream->next()) {
        if (row->account != account_id) continue;
        // Only a known zero is dropped; a row whose quantity is absent is still passed on.
        if (row->position && *row->position == 0) continue;
        out.push_back(position_from_tws(*row));
    }
    // The loop ends the same way at the end marker and on a failure, so only this check tells a
    // full list from a partial one, which is thrown away.
    if (!stream->completed()) {
        log_line("[ibkr] failed to fetch positions: " + stream->failure_text());
        return fail(CoreError::config(stream->failure_text()));
    }
    return out;
}

Result<std::vector<OpenOrderEntry>> fetch_open_order_entries(tws::TwsClient& client) {
    auto stream = client.all_open_orders();
    if (!stream) {
        log_line("[ibkr] failed to fetch open orders: " + stream.error().text);
        return fail(stream.error());
    }
    // The map lives for this one read, so a status from an earlier read cannot attach itself to an
    // order.
    std::map<tws::OrderKey, tws::OrderStatusReport> statuses;
    std::vector<OpenOrderEntry> out;
    while (auto item = stream->next()) {
        if (auto* s = std::get_if<tws::OrderStatusReport>(&*item)) {
            // A later status for the same key replaces the earlier one, so an order pairs with the
            // newest status seen before it.
            statuses[tws::order_key(*s)] = *s;
        } else if (auto* o = std::get_if<tws::OpenOrderReport>(&*item)) {
            // Only a status that came before the order within this read pairs with it.
            auto it = statuses.find(tws::order_key(*o));
            out.push_back({*o, it == statuses.end() ? std::nullopt : std::optional(it->second)});
        }
    }
    if (!stream->completed()) {
        log_line("[ibkr] failed to fetch open orders: " + stream->failure_text());
        return fail(CoreError::config(stream->failure_text()));
    }
    return out;
}

std::vector<Order> orders_of(const std::vector<OpenOrderEntry>& entries) {
    std::vector<Order> out;
    out.reserve(entries.size());
    // Entries map one to one and keep their order; an entry without a status passes an empty
    // optional to the conversion.
    for (const auto& e : entries) out.push_back(order_from_tws(e.report, e.status));
    return out;
}

}  // namespace qmx::ibkr
