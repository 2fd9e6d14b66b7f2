// DxTradeBroker's search, instrument details, quote subscription and order
// history requests.
#include "base/debug_switch.hpp"
#include "base/utf8.hpp"
#include "dxtrade/answer_readers.hpp"
#include "dxtrade/broker.hpp"
#include "dxtrade/http_errors.hpp"
#include "dxtrade/session_debug.hpp"
#include "dxtrade/url_text.hpp"
#include "json/json_writer.hpp"

namespace qmx {

namespace {

Result<std::string> readable_json_text(HttpOutcome& outcome) {
    if (!outcome) return fail(http_status_error(std::move(outcome.error())));
    auto text = outcome->text();
    if (!text) return fail(CoreError::io(text.error()));
    return std::move(*text);
}

std::string symbol_array_body(std::string_view key, const std::vector<std::string>& symbols, bool with_removals) {
    std::string out;
    JsonWriter w(out);
    w.begin_object().key(key).begin_array();
    for (const auto& s : symbols) w.string(s);
    w.end_array();
    if (with_removals) w.key("symbolsToRemove").begin_array().end_array();
    w.end_object();
    return out;
}

}  // namespace

Result<std::vector<SymbolMatch>> DxTradeBroker::search_symbol(const std::string& query) {
    HttpOutcome outcome = send(Kind::Read, "GET",
                               "/api/suggest/multiasset?text=" + percent_encode(query) +
                                   "&instrumentTypes=STOCK&instrumentTypes=ETF&groupBy=NONE",
                               std::nullopt, "Symbol search");
    auto text = readable_json_text(outcome);
    if (!text) return fail(std::move(text.error()));
    return read_search_answer(*text);
}

Result<Instrument> DxTradeBroker::get_instrument_info(const std::string& symbol) {
    HttpOutcome outcome = send(
        Kind::Read, "GET", "/api/instruments/info?symbol=" + percent_encode(symbol) + "&timezoneOffset=-300&withExDividends=true",
        std::nullopt, "Instrument info");
    auto text = readable_json_text(outcome);
    if (!text) return fail(std::move(text.error()));
    return read_instrument_answer(*text);
}

Result<void> DxTradeBroker::subscribe_quotes(const std::vector<std::string>& symbols) {
    std::string instruments_url = base_url_ + "/api/instruments/subscribeInstrumentSymbols";
    std::string instruments_body = symbol_array_body("instruments", symbols, false);
    session_debug_line("[instruments] PUT " + instruments_url + " body=" + instruments_body);
    HttpOutcome instruments = send_read(
        request(Kind::Read, "PUT", instruments_url, instruments_body, default_headers(), "Instrument subscription"));
    if (instruments)
        session_debug_line("[instruments] subscribe response: " +
                           std::string(utf8_prefix(instruments->text().value_or(""), 500)));
    else
        session_debug_line("[instruments] subscribe failed: " + instruments.error().describe(instruments_url));

    std::string quotes_url = base_url_ + "/api/marketdata";
    std::string quotes_body = symbol_array_body("symbolsToAdd", symbols, true);
    session_debug_line("[quotes] PUT " + quotes_url + " body=" + quotes_body);
    HttpOutcome quotes =
        send_read(request(Kind::Read, "PUT", quotes_url, quotes_body, default_headers(), "Quote subscription"));
    if (!quotes) {
        session_debug_line("[quotes] marketdata subscribe failed: " + quotes.error().describe(quotes_url));
        // Refused quotes must reach the user, who would otherwise trade on none.
        return fail(http_status_error(std::move(quotes.error())));
    }
    session_debug_line("[quotes] marketdata subscribe response: " +
                       std::string(utf8_prefix(quotes->text().value_or(""), 500)));
    return {};
}

Result<void> DxTradeBroker::request_order_history(int64_t from, int64_t to) {
    std::string path = "/api/orders/historyToOrders?from=" + std::to_string(from) + "&to=" + std::to_string(to);
    session_debug_line("[orders] POST " + base_url_ + path);
    HttpOutcome outcome = send(Kind::Read, "POST", path, std::string(), "Order history");
    if (!outcome) {
        session_debug_line("[orders] historyToOrders failed: " + outcome.error().describe(base_url_ + path));
        return fail(http_status_error(std::move(outcome.error())));
    }
    session_debug_line("[orders] historyToOrders request accepted");
    return {};
}

}  // namespace qmx
