#include "dxtrade/ws/wire_records.hpp"

#include <array>

#include "dxtrade/ws/wire_reader.hpp"
#include "model/record_readers.hpp"

namespace qmx {

using wire::Field;
using wire::Json;
using wire::Presence;

// Lets the list and optional readers read accounts nested in a body.
Result<void> read_value(const Json& v, DxTradeAccount& into);

namespace {

constexpr std::array QUOTE_FIELDS{
    QMX_WIRE_FIELD(QuoteWire, symbol, Optional), QMX_WIRE_FIELD(QuoteWire, bid, Optional),
    QMX_WIRE_FIELD(QuoteWire, ask, Optional),    QMX_WIRE_FIELD(QuoteWire, markPrice, Optional),
    QMX_WIRE_FIELD(QuoteWire, date, Optional),
};

constexpr std::array TRADE_FIELDS{
    QMX_WIRE_FIELD(TradeWire, symbol, Optional),   QMX_WIRE_FIELD(TradeWire, last, Optional),
    QMX_WIRE_FIELD(TradeWire, volume, Optional),   QMX_WIRE_FIELD(TradeWire, quantity, Optional),
    QMX_WIRE_FIELD(TradeWire, time, Optional),     QMX_WIRE_FIELD(TradeWire, lastDirection, Optional),
};

constexpr std::array SUMMARY_FIELDS{
    QMX_WIRE_FIELD(SummaryWire, symbol, Optional),        QMX_WIRE_FIELD(SummaryWire, dayHigh, Optional),
    QMX_WIRE_FIELD(SummaryWire, dayLow, Optional),        QMX_WIRE_FIELD(SummaryWire, dayOpen, Optional),
    QMX_WIRE_FIELD(SummaryWire, dayClosePrice, Optional), QMX_WIRE_FIELD(SummaryWire, prevDayClose, Optional),
    QMX_WIRE_FIELD(SummaryWire, openInterest, Optional),  QMX_WIRE_FIELD(SummaryWire, quantity, Optional),
};

constexpr std::array ACCOUNT_FIELDS{
    QMX_WIRE_FIELD(DxTradeAccount, id, RequiredAnyValue),
    QMX_WIRE_FIELD(DxTradeAccount, accountCode, Optional),
    QMX_WIRE_FIELD(DxTradeAccount, paperMoney, Optional),
    QMX_WIRE_FIELD(DxTradeAccount, cashType, Optional),
    QMX_WIRE_FIELD(DxTradeAccount, tradeAssetTypes, Optional),
    QMX_WIRE_FIELD(DxTradeAccount, currency, Optional),
};

constexpr std::array ACCOUNTS_BODY_FIELDS{
    QMX_WIRE_FIELD(AccountsBody, currentAccount, OptionalInObject),
    QMX_WIRE_FIELD(AccountsBody, availableAccounts, Default),
};

constexpr std::array ACCOUNT_METRICS_BODY_FIELDS{
    Field<AccountMetricsBody>{"allMetrics", Presence::Optional,
                              [](const Json& v, AccountMetricsBody& r) -> Result<void> {
                                  auto metrics = deserialize_account_metrics(v);
                                  if (!metrics) return fail(metrics.error());
                                  r.allMetrics = std::move(*metrics);
                                  return {};
                              }},
};

constexpr std::array DESTINATIONS_FIELDS{
    QMX_WIRE_FIELD(ShortLocateDestinationsBody, destinationCodes, Default),
};

constexpr std::array LOCATE_ORDER_FIELDS{
    QMX_WIRE_FIELD(ShortLocateOrderWire, orderId, Required),
    QMX_WIRE_FIELD(ShortLocateOrderWire, accountId, Default),
    QMX_WIRE_FIELD(ShortLocateOrderWire, accountCode, Default),
    QMX_WIRE_FIELD(ShortLocateOrderWire, createdTime, Default),
    QMX_WIRE_FIELD(ShortLocateOrderWire, state, Default),
    QMX_WIRE_FIELD(ShortLocateOrderWire, symbol, Default),
    QMX_WIRE_FIELD(ShortLocateOrderWire, requestedQuantity, Default),
    QMX_WIRE_FIELD(ShortLocateOrderWire, offerQuantity, Default),
    QMX_WIRE_FIELD(ShortLocateOrderWire, filledQuantity, Default),
    QMX_WIRE_FIELD(ShortLocateOrderWire, offerPrice, Default),
    QMX_WIRE_FIELD(ShortLocateOrderWire, fillPrice, Default),
    QMX_WIRE_FIELD(ShortLocateOrderWire, totalPrice, Default),
    QMX_WIRE_FIELD(ShortLocateOrderWire, provider, Default),
    QMX_WIRE_FIELD(ShortLocateOrderWire, expiresIn, Default),
    QMX_WIRE_FIELD(ShortLocateOrderWire, rejectReason, Optional),
};

constexpr std::array LOCATE_UPDATE_FIELDS{
    QMX_WIRE_FIELD(ShortLocateUpdateBody, id, Optional),
    QMX_WIRE_FIELD(ShortLocateUpdateBody, requestId, Optional),
    QMX_WIRE_FIELD(ShortLocateUpdateBody, symbol, Optional),
    QMX_WIRE_FIELD(ShortLocateUpdateBody, requestedQuantity, Optional),
    QMX_WIRE_FIELD(ShortLocateUpdateBody, quantity, Optional),
    QMX_WIRE_FIELD(ShortLocateUpdateBody, destination, Optional),
    QMX_WIRE_FIELD(ShortLocateUpdateBody, status, Optional),
    QMX_WIRE_FIELD(ShortLocateUpdateBody, availableQuantity, Optional),
    QMX_WIRE_FIELD(ShortLocateUpdateBody, rate, Optional),
    QMX_WIRE_FIELD(ShortLocateUpdateBody, ratePerShare, Optional),
    QMX_WIRE_FIELD(ShortLocateUpdateBody, totalCost, Optional),
    QMX_WIRE_FIELD(ShortLocateUpdateBody, expiresAt, Optional),
    QMX_WIRE_FIELD(ShortLocateUpdateBody, expirationTime, Optional),
    QMX_WIRE_FIELD(ShortLocateUpdateBody, createdTime, Optional),
    QMX_WIRE_FIELD(ShortLocateUpdateBody, message, Optional),
};

constexpr std::array USER_SETTINGS_FIELDS{
    QMX_WIRE_FIELD(UserSettingsBody, settings, Required),
};

constexpr std::array DEFAULT_ROUTES_FIELDS{
    QMX_WIRE_FIELD(DefaultRoutesBody, defaultRoutes, Required),
};

template <class Record, size_t N>
Result<Record> read_one(const Json& v, const std::array<Field<Record>, N>& fields, std::string_view name) {
    return wire::read_record<Record>(v, std::span<const Field<Record>>(fields), name);
}

template <class Record, size_t N>
Result<std::vector<Record>> read_list(const Json& body, const std::array<Field<Record>, N>& fields,
                                      std::string_view name) {
    if (!body.is_array()) return fail(invalid_type(body, expected::SEQUENCE));
    std::vector<Record> out;
    out.reserve(body.size());
    for (const auto& element : body) {
        auto rec = read_one(element, fields, name);
        if (!rec) return fail(rec.error());
        out.push_back(std::move(*rec));
    }
    return out;
}

}  // namespace

Result<void> read_value(const Json& v, DxTradeAccount& into) {
    auto rec = read_one(v, ACCOUNT_FIELDS, "struct DxTradeAccount");
    if (!rec) return fail(rec.error());
    into = std::move(*rec);
    return {};
}

Result<std::vector<QuoteWire>> read_quote_list(const Json& body) {
    return read_list(body, QUOTE_FIELDS, "struct QuoteWire");
}

Result<std::vector<TradeWire>> read_trade_list(const Json& body) {
    return read_list(body, TRADE_FIELDS, "struct TradeWire");
}

Result<std::vector<SummaryWire>> read_summary_list(const Json& body) {
    return read_list(body, SUMMARY_FIELDS, "struct SummaryWire");
}

Result<DxTradeAccount> read_dxtrade_account(const Json& v) { return read_one(v, ACCOUNT_FIELDS, "struct DxTradeAccount"); }

Result<AccountsBody> read_accounts_body(const Json& body) {
    return read_one(body, ACCOUNTS_BODY_FIELDS, "struct AccountsBody");
}

Result<AccountMetricsBody> read_account_metrics_body(const Json& body) {
    return read_one(body, ACCOUNT_METRICS_BODY_FIELDS, "struct AccountMetricsBody");
}

Result<ShortLocateDestinationsBody> read_short_locate_destinations_body(const Json& body) {
    return read_one(body, DESTINATIONS_FIELDS, "struct ShortLocateDestinationsBody");
}

Result<std::vector<ShortLocateOrderWire>> read_short_locate_order_list(const Json& body) {
    return read_list(body, LOCATE_ORDER_FIELDS, "struct ShortLocateOrderWire");
}

Result<ShortLocateUpdateBody> read_short_locate_update_body(const Json& body) {
    return read_one(body, LOCATE_UPDATE_FIELDS, "struct ShortLocateUpdateBody");
}

Result<UserSettingsBody> read_user_settings_body(const Json& body) {
    return read_one(body, USER_SETTINGS_FIELDS, "struct UserSettingsBody");
}

Result<DefaultRoutesBody> read_default_routes_body(const Json& body) {
    return read_one(body, DEFAULT_ROUTES_FIELDS, "struct DefaultRoutesBody");
}

}  // namespace qmx
