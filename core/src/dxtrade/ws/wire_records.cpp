/*
 * Reads stream bodies through the field tables and turns quote records into the model's quotes.
 * The readers only pick the record type, and whether the body is one record or a list.
 */
#include "dxtrade/ws/wire_records.hpp"

#include "dxtrade/ws/wire_fields.hpp"
#include "json/record_reader.hpp"

namespace qmx {

using Json = nlohmann::json;

namespace {

// Dereferences without a check, so the caller must have made sure the symbol is there.
void set_quote_field(std::string& into, std::optional<std::string>&& from) { into = std::move(*from); }
template <class T>
void set_quote_field(std::optional<T>& into, std::optional<T>&& from) {
    into = from;
}

}  // namespace

std::optional<PriceQuote> to_price_quote(QuoteWire&& q) {
    // This check must stay ahead of the field walk, which dereferences the symbol.
    if (!q.symbol) return std::nullopt;
    PriceQuote out;
    // Walks the QuoteWire rows, with QUOTE_MEMBER choosing each target at compile time: date goes
    // to timestamp. Absent prices stay absent, and the symbol is moved out of q.
    for_each_field<QuoteWire>(
        [&]<class F>(const F&) { set_quote_field(out.*QUOTE_MEMBER<F::member>, std::move(F::of(q))); });
    return out;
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
