#include "dxtrade/ws/wire_records.hpp"

#include "dxtrade/ws/wire_fields.hpp"
#include "json/record_reader.hpp"

namespace qmx {

using Json = nlohmann::json;

std::optional<PriceQuote> to_price_quote(QuoteWire&& q) {
    if (!q.symbol) return std::nullopt;
    return PriceQuote{std::move(*q.symbol), q.bid, q.ask, q.markPrice, q.date};
}

Result<std::vector<QuoteWire>> read_quote_list(const Json& body) { return read_record_list<QuoteWire>(body); }
Result<std::vector<TradeWire>> read_trade_list(const Json& body) { return read_record_list<TradeWire>(body); }
Result<std::vector<SummaryWire>> read_summary_list(const Json& body) { return read_record_list<SummaryWire>(body); }
Result<AccountsBody> read_accounts_body(const Json& body) { return read_record<AccountsBody>(body); }

Result<AccountMetricsBody> read_account_metrics_body(const Json& body) { return read_record<AccountMetricsBody>(body); }

Result<ShortLocateDestinationsBody> read_short_locate_destinations_body(const Json& body) {
    return read_record<ShortLocateDestinationsBody>(body);
}

Result<std::vector<ShortLocateOrderWire>> read_short_locate_order_list(const Json& body) {
    return read_record_list<ShortLocateOrderWire>(body);
}

Result<ShortLocateUpdateBody> read_short_locate_update_body(const Json& body) {
    return read_record<ShortLocateUpdateBody>(body);
}

Result<UserSettingsBody> read_user_settings_body(const Json& body) { return read_record<UserSettingsBody>(body); }
Result<DefaultRoutesBody> read_default_routes_body(const Json& body) { return read_record<DefaultRoutesBody>(body); }

}  // namespace qmx
