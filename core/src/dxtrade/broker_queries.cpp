// DxTradeBroker's search, instrument details, quote subscription and order
// history requests.
#include <algorithm>

#include "base/debug_switch.hpp"
#include "base/try_assign.hpp"
#include "base/utf8.hpp"
#include "dxtrade/answer_limits.hpp"
#include "dxtrade/answer_readers.hpp"
#include "dxtrade/broker.hpp"
#include "dxtrade/http_errors.hpp"
#include "dxtrade/session_debug.hpp"
#include "dxtrade/url_text.hpp"
#include "json/json_writer.hpp"

namespace qmx {

namespace {

// Turns a failed request into a status error and an unreadable body into an io error, so callers
// handle one Result. On failure the error is moved out of the caller's outcome, which must not be
// read for it afterwards.
Result<std::string> readable_json_text(HttpOutcome& outcome) {
    if (!outcome) return fail(http_status_error(std::move(outcome.error())));
    auto text = outcome->text();
    if (!text) return fail(CoreError::io(text.error()));
    return std::move(*text);
}

// With symbols A and B, key "instruments" and no removals, the body is an object holding
// "instruments": ["A","B"]. With removals it also carries an empty "symbolsToRemove" array. An
// empty symbol list still writes the key, with an empty array.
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

// Fixes the end as a point in time, so that several requests can be held to one bound; nullopt
// means no total is configured. The steady clock keeps it unaffected by changes to the system
// time.
std::optional<std::chrono::steady_clock::time_point> DxTradeBroker::read_deadline() const {
    if (!read_timeouts_.total) return std::nullopt;
    return std::chrono::steady_clock::now() + *read_timeouts_.total;
}

Result<std::vector<SymbolMatch>> DxTradeBroker::search_symbol(const std::string& query) {
    // Taken before sending, so the time this search uses up also counts against a lookup that
    // inherits the deadline.
    auto deadline = read_deadline();
    HttpOutcome outcome = send_read(request(Kind::Read, "GET",
                                            base_url_ + "/api/suggest/multiasset?text=" + percent_encode(query) +
                                                "&instrumentTypes=STOCK&instrumentTypes=ETF&groupBy=NONE",
                                            std::nullopt, default_headers(), "Symbol search"),
                                    deadline);
    auto text = readable_json_text(outcome);
    // The empty list is only a starting value: both branches below replace it, with the parsed
    // answer or the error.
    Result<std::vector<SymbolMatch>> matches = std::vector<SymbolMatch>{};
    if (text)
        matches = read_search_answer(*text);
    else
        matches = fail(std::move(text.error()));
    // The search command looks the text up as an instrument next.
    if (deadline && (!matches || matches->empty())) {
        auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(search_mutex_);
        // A search that no lookup follows would leave its entry behind, so expired ones are
        // dropped whenever a new one is added.
        std::erase_if(open_searches_, [&](const auto& open) { return open.second <= now; });
        // Stores the end point, not a duration: with a total of 10 s and a search that took 4 s,
        // get_instrument_info has about 6 s left.
        open_searches_.emplace_back(query, *deadline);
    }
    return matches;
}

Result<Instrument> DxTradeBroker::get_instrument_info(const std::string& symbol) {
    // After a search for the same text, what is left of the search's bound.
    auto deadline = [&]() -> std::optional<std::chrono::steady_clock::time_point> {
        // The lock lives only inside this lambda, so the mutex is free again before the request
        // goes out.
        std::lock_guard lock(search_mutex_);
        auto open = std::find_if(open_searches_.begin(), open_searches_.end(),
                                 [&](const auto& o) { return o.first == symbol; });
        if (open == open_searches_.end()) return read_deadline();
        // Copied first because the erase below invalidates the iterator. Erasing makes the entry
        // good for one lookup; the next one for the same text gets a fresh deadline unless another
        // entry matches.
        auto end = open->second;
        open_searches_.erase(open);
        return end;
    }();
    HttpOutcome outcome = send_read(request(Kind::Read, "GET",
                                            base_url_ + "/api/instruments/info?symbol=" + percent_encode(symbol) +
                                                "&timezoneOffset=-300&withExDividends=true",
                                            std::nullopt, default_headers(), "Instrument info"),
                                    deadline);
    std::string text;
    QMX_TRY_ASSIGN(text, readable_json_text(outcome));
    return read_instrument_answer(text);
}

Result<void> DxTradeBroker::subscribe_quotes(const std::vector<std::string>& symbols) {
    // Both requests share one bound: the trader waits for the subscription.
    auto deadline = read_deadline();
    std::string instruments_url = base_url_ + "/api/instruments/subscribeInstrumentSymbols";
    std::string instruments_body = symbol_array_body("instruments", symbols, false);
    session_debug_line("[instruments] PUT " + instruments_url + " body=" + instruments_body);
    HttpOutcome instruments = send_read(
        request(Kind::Read, "PUT", instruments_url, instruments_body, default_headers(), "Instrument subscription"),
        deadline);
    // A failure here is only logged and the quote request is still sent, so the result depends on
    // the second request alone.
    if (instruments)
        session_debug_line("[instruments] subscribe response: " +
                           std::string(utf8_prefix(instruments->text().value_or(""), 500)));
    else
        session_debug_line("[instruments] subscribe failed: " + instruments.error().describe(instruments_url));

    std::string quotes_url = base_url_ + "/api/marketdata";
    std::string quotes_body = symbol_array_body("symbolsToAdd", symbols, true);
    session_debug_line("[quotes] PUT " + quotes_url + " body=" + quotes_body);
    HttpOutcome quotes = send_read(
        request(Kind::Read, "PUT", quotes_url, quotes_body, default_headers(), "Quote subscription"), deadline);
    if (!quotes) {
        // The log line has to come before the return, which moves the error out of quotes.
        session_debug_line("[quotes] marketdata subscribe failed: " + quotes.error().describe(quotes_url));
        // Refused quotes must reach the user, who would otherwise trade on none.
        return fail(http_status_error(std::move(quotes.error())));
    }
    session_debug_line("[quotes] marketdata subscribe response: " +
                       std::string(utf8_prefix(quotes->text().value_or(""), 500)));
    return {};
}

// Success means only that the request was accepted: the answer's body is neither parsed nor handed
// back. Both bounds go into the query as plain decimals, with no check of their order.
Result<void> DxTradeBroker::request_order_history(int64_t from, int64_t to) {
    std::string path = "/api/orders/historyToOrders?from=" + std::to_string(from) + "&to=" + std::to_string(to);
    session_debug_line("[orders] POST " + base_url_ + path);
    HttpRequest history = request(Kind::Read, "POST", base_url_ + path, std::string(), default_headers(),
                                  "Order history");
    // Set on the finished request because it applies to this answer alone, and it must be in place
    // before sending.
    history.body_limit = ORDER_HISTORY_LIMIT;
    HttpOutcome outcome = send_read(history);
    if (!outcome) {
        session_debug_line("[orders] historyToOrders failed: " + outcome.error().describe(base_url_ + path));
        return fail(http_status_error(std::move(outcome.error())));
    }
    session_debug_line("[orders] historyToOrders request accepted");
    return {};
}

}  // namespace qmx
