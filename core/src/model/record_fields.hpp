// The field table of every trading record: the JSON key of each field, the
// rule broker JSON is read by, and whether the page's form has it. The
// readers, the page writer and the debug forms all walk these.
#pragma once

#include <string_view>
#include <tuple>

#include "json/field_table.hpp"
#include "model/account.hpp"
#include "model/instrument.hpp"
#include "model/order.hpp"
#include "model/position.hpp"
#include "model/price_quote.hpp"
#include "model/short_locate.hpp"

namespace qmx {

// One row per field: the formatter would pack short rows into columns.
// clang-format off
template <>
struct RecordFields<OrderLeg> {
    // debug_record opens its text with this name, so a leg logs as `OrderLeg { instrument: ...`.
    static constexpr std::string_view name = "OrderLeg";
    // Row order carries meaning: the debug text follows it, and a record sent as a JSON array
    // fills row i from element i. The figures are lenient, so a leg with "price":"x" is kept with
    // price absent, while a numeric instrument fails the leg and with it the order.
    static constexpr auto fields = std::tuple{
        QMX_FIELD(OrderLeg, instrument, "instrument", StrictText),
        QMX_FIELD(OrderLeg, position_effect, "positionEffect", StrictText),
        QMX_FIELD(OrderLeg, price, "price", LenientFloat),
        QMX_FIELD(OrderLeg, leg_ratio, "legRatio", LenientFloat),
        QMX_FIELD(OrderLeg, quantity, "quantity", LenientFloat),
        QMX_FIELD(OrderLeg, filled_quantity, "filledQuantity", LenientFloat),
        QMX_FIELD(OrderLeg, remaining_quantity, "remainingQuantity", LenientFloat),
        QMX_FIELD(OrderLeg, average_price, "averagePrice", LenientFloat),
    };
};

// The last four fields stay off the page: the page and the order journal
// never had them.
template <>
struct RecordFields<Order> {
    // An order's log text starts with this name, and changing it changes the lines that the debug
    // test compares in full.
    static constexpr std::string_view name = "Order";
    // There are 28 rows, so an array of 29 elements is refused, while ["A1", 99] fills just
    // account and order_id, the latter as "99". Inserting a row in the middle would shift the
    // meaning of each later array element. Keys match exactly, case included: "type" fills
    // order_type and "Type" is skipped as unknown. tif and timeInForce are separate fields and
    // neither stands in for the other.
    static constexpr auto fields = std::tuple{
        QMX_FIELD(Order, account, "account", StrictText),
        QMX_FIELD(Order, order_id, "orderId", LenientText),
        QMX_FIELD(Order, order_code, "orderCode", StrictText),
        QMX_FIELD(Order, version, "version", Int64),
        QMX_FIELD(Order, client_order_id, "clientOrderId", StrictText),
        QMX_FIELD(Order, action_code, "actionCode", StrictText),
        QMX_FIELD(Order, leg_count, "legCount", Int64),
        QMX_FIELD(Order, order_type, "type", StrictText),
        QMX_FIELD(Order, instrument, "instrument", StrictText),
        QMX_FIELD(Order, status, "status", StrictText),
        QMX_FIELD(Order, final_status, "finalStatus", Bool),
        QMX_FIELD(Order, side, "side", StrictText),
        QMX_FIELD(Order, tif, "tif", StrictText),
        QMX_FIELD(Order, legs, "legs", RecordList),
        QMX_FIELD(Order, issue_time, "issueTime", StrictText),
        QMX_FIELD(Order, transaction_time, "transactionTime", StrictText),
        QMX_FIELD(Order, order_chain_id, "orderChainId", LenientText),
        QMX_FIELD(Order, quantity, "quantity", LenientFloat),
        QMX_FIELD(Order, limit_price, "limitPrice", LenientFloat),
        QMX_FIELD(Order, average_price, "averagePrice", LenientFloat),
        QMX_FIELD(Order, filled_quantity, "filledQuantity", LenientFloat),
        QMX_FIELD(Order, remaining_quantity, "remainingQuantity", LenientFloat),
        QMX_FIELD(Order, reject_reason, "rejectReason", StrictText),
        QMX_FIELD(Order, time_in_force, "timeInForce", StrictText),
        QMX_FIELD(Order, instruments, "instruments", Value, OnPage::No),
        QMX_FIELD(Order, created_time, "createdTime", Int64, OnPage::No),
        QMX_FIELD(Order, modified_time, "modifiedTime", Int64, OnPage::No),
        QMX_FIELD(Order, last_fill_time, "lastFillTime", Int64, OnPage::No),
    };
};

// This table is reached through the Record row of Position as well as by deserialize_position_key,
// so a change here affects both.
template <>
struct RecordFields<PositionKey> {
    // Inside a position's log text the name appears after the field name, as `position_key:
    // Some(PositionKey { ... })`.
    static constexpr std::string_view name = "PositionKey";
    // The two rules differ: an instrumentId of 42 is taken as "42", but a positionCode of 5 fails
    // the key and the position that holds it.
    static constexpr auto fields = std::tuple{
        QMX_FIELD(PositionKey, instrument_id, "instrumentId", LenientText),
        QMX_FIELD(PositionKey, position_code, "positionCode", StrictText),
    };
};

// Both members are needed by debug_record: it takes the name for the opening of the text and walks
// the fields for the rest.
template <>
struct RecordFields<Position> {
    // The name stands apart from the JSON, where no key or value has to carry it.
    static constexpr std::string_view name = "Position";
    // Unlike an order's figures, these are strict: "quantity":"100" fails the whole position
    // instead of leaving the field absent. A whole number is still a number, so -5 reads as -5.0.
    // takeProfit and stopLoss are kept as the JSON received, whatever its shape, with null read as
    // absent.
    static constexpr auto fields = std::tuple{
        QMX_FIELD(Position, uid, "uid", StrictText),
        QMX_FIELD(Position, account_id, "accountId", StrictText),
        QMX_FIELD(Position, position_key, "positionKey", Record),
        QMX_FIELD(Position, quantity, "quantity", StrictFloat),
        QMX_FIELD(Position, cost, "cost", StrictFloat),
        QMX_FIELD(Position, cost_basis, "costBasis", StrictFloat),
        QMX_FIELD(Position, open_cost, "openCost", StrictFloat),
        QMX_FIELD(Position, margin_rate, "marginRate", StrictFloat),
        QMX_FIELD(Position, time, "time", Int64),
        QMX_FIELD(Position, modified_time, "modifiedTime", Int64),
        QMX_FIELD(Position, user_login, "userLogin", StrictText),
        QMX_FIELD(Position, take_profit, "takeProfit", Value),
        QMX_FIELD(Position, stop_loss, "stopLoss", Value),
        QMX_FIELD(Position, symbol, "symbol", StrictText),
    };
};

// A member added to Instrument without a row here would stay out of the debug text, because that
// form walks the table and not the struct.
template <>
struct RecordFields<Instrument> {
    // This shows in the log text before the opening brace.
    static constexpr std::string_view name = "Instrument";
    // The Int32 rows check range and kind: 2147483647 is accepted, 2147483648 fails, and so does
    // 2.0, because a floating point number is not taken as an integer. additionalFields takes text
    // values only, so {"n":1} fails the instrument. The id may come as a number, 7 becoming "7".
    static constexpr auto fields = std::tuple{
        QMX_FIELD(Instrument, id, "id", LenientText),
        QMX_FIELD(Instrument, symbol, "symbol", StrictText),
        QMX_FIELD(Instrument, description, "description", StrictText),
        QMX_FIELD(Instrument, instrument_type, "type", StrictText),
        QMX_FIELD(Instrument, subtype, "subtype", StrictText),
        QMX_FIELD(Instrument, currency, "currency", StrictText),
        QMX_FIELD(Instrument, currency_precision, "currencyPrecision", Int32),
        QMX_FIELD(Instrument, precision, "precision", Int32),
        QMX_FIELD(Instrument, pips_size, "pipsSize", StrictFloat),
        QMX_FIELD(Instrument, quantity_increment, "quantityIncrement", StrictFloat),
        QMX_FIELD(Instrument, quantity_precision, "quantityPrecision", Int32),
        QMX_FIELD(Instrument, price_increment, "priceIncrement", StrictFloat),
        QMX_FIELD(Instrument, lot_size, "lotSize", StrictFloat),
        QMX_FIELD(Instrument, multiplier, "multiplier", StrictFloat),
        QMX_FIELD(Instrument, open, "open", Bool),
        QMX_FIELD(Instrument, trading_hours, "tradingHours", StrictText),
        QMX_FIELD(Instrument, additional_fields, "additionalFields", TextMap),
    };
};

// The record is read as an optional one by deserialize_account_metrics: a null in its place gives
// no metrics, while an empty object gives metrics with each field absent.
template <>
struct RecordFields<AccountMetrics> {
    // The log text of the metrics opens with this name.
    static constexpr std::string_view name = "AccountMetrics";
    // Every row is strict, so one figure sent as text, such as "equity":"1", fails the whole
    // record. A missing figure stays absent and is not turned into 0, which lets a caller tell an
    // unknown balance from an empty one.
    static constexpr auto fields = std::tuple{
        QMX_FIELD(AccountMetrics, available_funds, "availableFunds", StrictFloat),
        QMX_FIELD(AccountMetrics, open_pl, "openPl", StrictFloat),
        QMX_FIELD(AccountMetrics, equity, "equity", StrictFloat),
        QMX_FIELD(AccountMetrics, initial_margin, "initialMargin", StrictFloat),
        QMX_FIELD(AccountMetrics, maintenance_margin, "maintenanceMargin", StrictFloat),
        QMX_FIELD(AccountMetrics, net_liquidation, "netLiquidation", StrictFloat),
        QMX_FIELD(AccountMetrics, cash_without_loan, "cashWithoutLoan", StrictFloat),
        QMX_FIELD(AccountMetrics, stock_buying_power, "stockBuyingPower", StrictFloat),
        QMX_FIELD(AccountMetrics, settled_funds, "settledFunds", StrictFloat),
        QMX_FIELD(AccountMetrics, day_closed_pl, "dayClosedPl", StrictFloat),
        QMX_FIELD(AccountMetrics, day_net_pl, "dayNetPl", StrictFloat),
        QMX_FIELD(AccountMetrics, day_open_pl, "dayOpenPl", StrictFloat),
    };
};

// The same keys as the stream's own account record, so the page shows an
// account under the names the broker gives it.
template <>
struct RecordFields<Account> {
    // As with the other tables, the debug form takes its opening word from here.
    static constexpr std::string_view name = "Account";
    // The id is lenient text, as an order's orderId is, so a numeric id and its quoted form give
    // the same string. The rest must have the right JSON kind; paperMoney, for one, has to be true
    // or false and not 1 or 0.
    static constexpr auto fields = std::tuple{
        QMX_FIELD(Account, id, "id", LenientText),
        QMX_FIELD(Account, account_code, "accountCode", StrictText),
        QMX_FIELD(Account, paper_money, "paperMoney", Bool),
        QMX_FIELD(Account, cash_type, "cashType", StrictText),
        QMX_FIELD(Account, trade_asset_types, "tradeAssetTypes", TextList),
        QMX_FIELD(Account, currency, "currency", StrictText),
    };
};

// symbol is a plain string in PriceQuote, while the other four members are optional, so a price
// the message did not carry differs from a price of 0.
template <>
struct RecordFields<PriceQuote> {
    // A quote's log text starts with this word.
    static constexpr std::string_view name = "PriceQuote";
    // Adding a price to PriceQuote needs a row here as well, or the log text would leave it out.
    static constexpr auto fields = std::tuple{
        QMX_FIELD(PriceQuote, symbol, "symbol", StrictText),
        QMX_FIELD(PriceQuote, bid, "bid", StrictFloat),
        QMX_FIELD(PriceQuote, ask, "ask", StrictFloat),
        QMX_FIELD(PriceQuote, last, "last", StrictFloat),
        QMX_FIELD(PriceQuote, timestamp, "timestamp", Int64),
    };
};

// A request holds this record in its quote field through a Record row, so the table also shapes
// the nested part of a request's log text.
template <>
struct RecordFields<ShortLocateQuote> {
    // The name keeps the quote recognizable when it is printed inside a request.
    static constexpr std::string_view name = "ShortLocateQuote";
    // The quantity is a whole number while the rate and the cost are floating point. expiresAt is
    // kept as the text received; nothing in this row turns it into a time.
    static constexpr auto fields = std::tuple{
        QMX_FIELD(ShortLocateQuote, available_quantity, "availableQuantity", Int64),
        QMX_FIELD(ShortLocateQuote, rate_per_share, "ratePerShare", StrictFloat),
        QMX_FIELD(ShortLocateQuote, total_cost, "totalCost", StrictFloat),
        QMX_FIELD(ShortLocateQuote, expires_at, "expiresAt", StrictText),
    };
};

// The table mixes plain fields with a nested record, so its debug text depends on the
// ShortLocateQuote table too.
template <>
struct RecordFields<ShortLocateRequest> {
    // This is the outer name in the log text, with the quote's own name inside it.
    static constexpr std::string_view name = "ShortLocateRequest";
    // status is the one row in these tables with the WrittenOnly rule. In the debug text a
    // ShortLocateStatus appears as the name given by short_locate_status_name, not as a number.
    static constexpr auto fields = std::tuple{
        QMX_FIELD(ShortLocateRequest, id, "id", StrictText),
        QMX_FIELD(ShortLocateRequest, symbol, "symbol", StrictText),
        QMX_FIELD(ShortLocateRequest, requested_quantity, "requestedQuantity", Int64),
        QMX_FIELD(ShortLocateRequest, destination, "destination", StrictText),
        QMX_FIELD(ShortLocateRequest, status, "status", WrittenOnly),
        QMX_FIELD(ShortLocateRequest, quote, "quote", Record),
        QMX_FIELD(ShortLocateRequest, created_at, "createdAt", StrictText),
    };
};

// clang-format on
}  // namespace qmx
