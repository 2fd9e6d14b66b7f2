// The field tables of the stream's own body shapes: each key with its rule
// and its presence. The body readers and the QUOTE quick reader walk these.
#pragma once

#include <string_view>
#include <tuple>

#include "dxtrade/ws/wire_records.hpp"
#include "json/field_table.hpp"
#include "model/record_fields.hpp"

namespace qmx {

// One row per field: the formatter would pack short rows into columns.
// clang-format off
template <>
struct RecordFields<QuoteWire> {
    // Error texts carry this name, as in "expected struct QuoteWire", so changing it changes
    // messages the tests compare exactly.
    static constexpr std::string_view name = "QuoteWire";
    static constexpr ErrorStyle errors = ErrorStyle::Wire;
    // Row order matters, since a record may arrive as an array of values in this order:
    // ["MSFT",1.5,null,2.25] sets symbol, bid and markPrice, and leaves ask and date empty. A
    // sixth value fails with "invalid length 6". Rows without a presence accept an absent key or
    // null.
    static constexpr auto fields = std::tuple{
        QMX_FIELD(QuoteWire, symbol, "symbol", StrictText),
        QMX_FIELD(QuoteWire, bid, "bid", StrictFloat),
        QMX_FIELD(QuoteWire, ask, "ask", StrictFloat),
        QMX_FIELD(QuoteWire, markPrice, "markPrice", StrictFloat),
        QMX_FIELD(QuoteWire, date, "date", Int64),
    };
};

// The quote member each QUOTE wire field is: the wire record only renames
// the quote's fields. The general reader converts by these; the quick reader
// reads straight into the quote.
template <auto WireMember>
inline constexpr auto QUOTE_MEMBER = nullptr;
// Each row of the table above needs a line here. A wire field without one falls back to nullptr,
// and to_price_quote(), which uses the result as a pointer to member, stops compiling.
template <> inline constexpr auto QUOTE_MEMBER<&QuoteWire::symbol> = &PriceQuote::symbol;
template <> inline constexpr auto QUOTE_MEMBER<&QuoteWire::bid> = &PriceQuote::bid;
template <> inline constexpr auto QUOTE_MEMBER<&QuoteWire::ask> = &PriceQuote::ask;
// The one renamed price: a markPrice of 2.25 becomes a last of 2.25.
template <> inline constexpr auto QUOTE_MEMBER<&QuoteWire::markPrice> = &PriceQuote::last;
template <> inline constexpr auto QUOTE_MEMBER<&QuoteWire::date> = &PriceQuote::timestamp;

// No row is required, so a trade without a symbol still reads, with symbol empty. Integer rows do
// not convert text: a volume of "10" in quotes fails the list.
template <>
struct RecordFields<TradeWire> {
    static constexpr std::string_view name = "TradeWire";
    static constexpr ErrorStyle errors = ErrorStyle::Wire;
    static constexpr auto fields = std::tuple{
        QMX_FIELD(TradeWire, symbol, "symbol", StrictText),
        QMX_FIELD(TradeWire, last, "last", StrictFloat),
        QMX_FIELD(TradeWire, volume, "volume", Int64),
        QMX_FIELD(TradeWire, quantity, "quantity", Int64),
        QMX_FIELD(TradeWire, time, "time", Int64),
        QMX_FIELD(TradeWire, lastDirection, "lastDirection", Int64),
    };
};

// Price rows take whole numbers and fractions, but openInterest and quantity take integers only:
// 3.0 fails although its value is whole, while -3 reads because the type is signed.
template <>
struct RecordFields<SummaryWire> {
    static constexpr std::string_view name = "SummaryWire";
    static constexpr ErrorStyle errors = ErrorStyle::Wire;
    static constexpr auto fields = std::tuple{
        QMX_FIELD(SummaryWire, symbol, "symbol", StrictText),
        QMX_FIELD(SummaryWire, dayHigh, "dayHigh", StrictFloat),
        QMX_FIELD(SummaryWire, dayLow, "dayLow", StrictFloat),
        QMX_FIELD(SummaryWire, dayOpen, "dayOpen", StrictFloat),
        QMX_FIELD(SummaryWire, dayClosePrice, "dayClosePrice", StrictFloat),
        QMX_FIELD(SummaryWire, prevDayClose, "prevDayClose", StrictFloat),
        QMX_FIELD(SummaryWire, openInterest, "openInterest", Int64),
        QMX_FIELD(SummaryWire, quantity, "quantity", Int64),
    };
};

// Only id must be present, and any JSON value will do: {"id":null} is an account whose id is null,
// while {"accountCode":"X"} fails with "missing field `id`".
template <>
struct RecordFields<DxTradeAccount> {
    static constexpr std::string_view name = "DxTradeAccount";
    static constexpr ErrorStyle errors = ErrorStyle::Wire;
    static constexpr auto fields = std::tuple{
        QMX_FIELD(DxTradeAccount, id, "id", Value, Presence::RequiredAnyValue),
        QMX_FIELD(DxTradeAccount, accountCode, "accountCode", StrictText),
        QMX_FIELD(DxTradeAccount, paperMoney, "paperMoney", Bool),
        QMX_FIELD(DxTradeAccount, cashType, "cashType", StrictText),
        QMX_FIELD(DxTradeAccount, tradeAssetTypes, "tradeAssetTypes", TextList),
        QMX_FIELD(DxTradeAccount, currency, "currency", StrictText),
    };
};

// The two rows treat gaps differently. {} reads as no current account and an empty list, yet []
// fails, because OptionalInObject wants an array to hold that element; [null] satisfies it. A null
// availableAccounts is an error, since Default covers absence only.
template <>
struct RecordFields<AccountsBody> {
    static constexpr std::string_view name = "AccountsBody";
    static constexpr ErrorStyle errors = ErrorStyle::Wire;
    static constexpr auto fields = std::tuple{
        QMX_FIELD(AccountsBody, currentAccount, "currentAccount", Record, Presence::OptionalInObject),
        QMX_FIELD(AccountsBody, availableAccounts, "availableAccounts", RecordList, Presence::Default),
    };
};

// A bad value inside the nested record, such as an equity of "1" in quotes, fails this body too;
// null or an absent key gives no metrics.
template <>
struct RecordFields<AccountMetricsBody> {
    static constexpr std::string_view name = "AccountMetricsBody";
    static constexpr ErrorStyle errors = ErrorStyle::Wire;
    static constexpr auto fields = std::tuple{
        QMX_FIELD(AccountMetricsBody, allMetrics, "allMetrics", Record),
    };
};

// An absent list reads as empty, but null fails, and so does the whole list for one element that
// is not a string, as in ["A",1].
template <>
struct RecordFields<ShortLocateDestinationsBody> {
    static constexpr std::string_view name = "ShortLocateDestinationsBody";
    static constexpr ErrorStyle errors = ErrorStyle::Wire;
    static constexpr auto fields = std::tuple{
        QMX_FIELD(ShortLocateDestinationsBody, destinationCodes, "destinationCodes", TextList, Presence::Default),
    };
};

// Only orderId must be present: {"orderId":5} and [5] read alike, with the other fields at their
// zero or empty defaults. Default does not cover null, so a null provider or fillPrice is an
// error; rejectReason, being optional, accepts it.
template <>
struct RecordFields<ShortLocateOrderWire> {
    static constexpr std::string_view name = "ShortLocateOrderWire";
    static constexpr ErrorStyle errors = ErrorStyle::Wire;
    static constexpr auto fields = std::tuple{
        QMX_FIELD(ShortLocateOrderWire, orderId, "orderId", Int64, Presence::Required),
        QMX_FIELD(ShortLocateOrderWire, accountId, "accountId", StrictText, Presence::Default),
        QMX_FIELD(ShortLocateOrderWire, accountCode, "accountCode", StrictText, Presence::Default),
        QMX_FIELD(ShortLocateOrderWire, createdTime, "createdTime", Int64, Presence::Default),
        QMX_FIELD(ShortLocateOrderWire, state, "state", StrictText, Presence::Default),
        QMX_FIELD(ShortLocateOrderWire, symbol, "symbol", StrictText, Presence::Default),
        QMX_FIELD(ShortLocateOrderWire, requestedQuantity, "requestedQuantity", Int64, Presence::Default),
        QMX_FIELD(ShortLocateOrderWire, offerQuantity, "offerQuantity", Int64, Presence::Default),
        QMX_FIELD(ShortLocateOrderWire, filledQuantity, "filledQuantity", Int64, Presence::Default),
        QMX_FIELD(ShortLocateOrderWire, offerPrice, "offerPrice", StrictFloat, Presence::Default),
        QMX_FIELD(ShortLocateOrderWire, fillPrice, "fillPrice", StrictFloat, Presence::Default),
        QMX_FIELD(ShortLocateOrderWire, totalPrice, "totalPrice", StrictFloat, Presence::Default),
        QMX_FIELD(ShortLocateOrderWire, provider, "provider", StrictText, Presence::Default),
        QMX_FIELD(ShortLocateOrderWire, expiresIn, "expiresIn", Int64, Presence::Default),
        QMX_FIELD(ShortLocateOrderWire, rejectReason, "rejectReason", StrictText),
    };
};

// No row is required, so {} reads as an update with nothing set, and users of the result must
// check each value. The expiry rows differ in type: expiresAt is text, expirationTime an integer.
template <>
struct RecordFields<ShortLocateUpdateBody> {
    static constexpr std::string_view name = "ShortLocateUpdateBody";
    static constexpr ErrorStyle errors = ErrorStyle::Wire;
    static constexpr auto fields = std::tuple{
        QMX_FIELD(ShortLocateUpdateBody, id, "id", StrictText),
        QMX_FIELD(ShortLocateUpdateBody, requestId, "requestId", StrictText),
        QMX_FIELD(ShortLocateUpdateBody, symbol, "symbol", StrictText),
        QMX_FIELD(ShortLocateUpdateBody, requestedQuantity, "requestedQuantity", Int64),
        QMX_FIELD(ShortLocateUpdateBody, quantity, "quantity", Int64),
        QMX_FIELD(ShortLocateUpdateBody, destination, "destination", StrictText),
        QMX_FIELD(ShortLocateUpdateBody, status, "status", StrictText),
        QMX_FIELD(ShortLocateUpdateBody, availableQuantity, "availableQuantity", Int64),
        QMX_FIELD(ShortLocateUpdateBody, rate, "rate", StrictFloat),
        QMX_FIELD(ShortLocateUpdateBody, ratePerShare, "ratePerShare", StrictFloat),
        QMX_FIELD(ShortLocateUpdateBody, totalCost, "totalCost", StrictFloat),
        QMX_FIELD(ShortLocateUpdateBody, expiresAt, "expiresAt", StrictText),
        QMX_FIELD(ShortLocateUpdateBody, expirationTime, "expirationTime", Int64),
        QMX_FIELD(ShortLocateUpdateBody, createdTime, "createdTime", Int64),
        QMX_FIELD(ShortLocateUpdateBody, message, "message", StrictText),
    };
};

// Required keeps a body without settings apart from one with none: {} fails, while {"settings":{}}
// gives an empty map. A number as a value fails the whole body.
template <>
struct RecordFields<UserSettingsBody> {
    static constexpr std::string_view name = "UserSettingsBody";
    static constexpr ErrorStyle errors = ErrorStyle::Wire;
    static constexpr auto fields = std::tuple{
        QMX_FIELD(UserSettingsBody, settings, "settings", TextMap, Presence::Required),
    };
};

// Each account needs an object of its own: {"A1":{"ETF":"R2"}} reads, {"A1":"STOCK"} fails with
// "expected a map", and {"A2":{}} keeps A2 with no routes.
template <>
struct RecordFields<DefaultRoutesBody> {
    static constexpr std::string_view name = "DefaultRoutesBody";
    static constexpr ErrorStyle errors = ErrorStyle::Wire;
    static constexpr auto fields = std::tuple{
        QMX_FIELD(DefaultRoutesBody, defaultRoutes, "defaultRoutes", RouteMap, Presence::Required),
    };
};

// clang-format on
}  // namespace qmx
