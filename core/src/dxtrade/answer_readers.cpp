/*
 * Turns answer bodies into values, errors or a log line. The readers parse the text first, and a
 * body that does not parse becomes one shared "Failed to read JSON" error for login, search and
 * instrument answers. The pre-check reader has no error result and falls back to the raw text,
 * while the login page is searched as plain text. Answer text quoted in errors goes through
 * quoted_answer.
 */
#include "dxtrade/answer_readers.hpp"

#include <cctype>
#include <charconv>

#include "base/text_case.hpp"
#include "base/utf8.hpp"
#include "dxtrade/log_text.hpp"
#include "dxtrade/search_records.hpp"
#include "json/json_text.hpp"
#include "json/json_value_text.hpp"
#include "model/record_readers.hpp"

namespace qmx {

namespace {

// The reader's message may quote the text it stopped at; that is answer text
// too, and the JSON library cuts it by bytes, maybe inside a character.
CoreError unreadable_json(const CoreError& reader_error) {
    return CoreError::io("Failed to read JSON: " + quoted_answer(sanitize_utf8(reader_error.text)));
}

// Gives 1234.5 with two decimals as "1234.50". A number whose digits overflow the buffer, such as
// 1e70, comes out as "NaN".
std::string fixed(double v, int decimals) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    return ec == std::errc() ? std::string(buf, end) : std::string("NaN");
}

constexpr std::string_view BLANKS = " \t\r\n";

// "text/html", in any case, with or without parameters.
bool is_html_type(std::string_view value) {
    // With no ';' the find gives npos and the whole value is kept. " Text/HTML ; charset=utf-8" is
    // cut to "Text/HTML" before the compare.
    value = value.substr(0, value.find(';'));
    auto start = value.find_first_not_of(BLANKS);
    if (start == value.npos) return false;
    value = value.substr(start, value.find_last_not_of(BLANKS) - start + 1);
    return iequals(value, "text/html");
}

// One line, without blanks. The replace handler matters: by default dump throws on a string that
// is not valid UTF-8.
std::string compact(const nlohmann::json& v) {
    return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// `v` as dump(2) prints it (members in key order, two blanks a level), but
// it stops soon after `out` passes `limit` bytes: indentation can make the
// print of a small answer many times its size.
void print_indented(const nlohmann::json& v, size_t depth, std::string& out, size_t limit) {
    const bool object = v.is_object();
    // Empty containers go this way too, as dump(2) prints them as {} or [] with no line break
    // inside.
    if (!(object || v.is_array()) || v.empty()) {
        out += compact(v);
        return;
    }
    out += object ? "{\n" : "[\n";
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
        // Checked before each member, so one long string still goes in whole, and outer levels may
        // add their closing brackets after the limit is passed. A print cut here is not valid
        // JSON.
        if (out.size() > limit) return;
        if (!first) out += ",\n";
        first = false;
        out.append(2 * (depth + 1), ' ');
        // Dumping the key adds its quotes and escapes. Array iterators have no key, and key()
        // would throw on them.
        if (object) out += compact(it.key()) + ": ";
        print_indented(*it, depth + 1, out, limit);
    }
    out += '\n';
    out.append(2 * depth, ' ');
    out += object ? '}' : ']';
}

// Null when `v` is no object or lacks the key, so lookups can be chained. A member holding JSON
// null still gives a pointer, which points into `v` and lasts no longer than it.
const nlohmann::json* member(const nlohmann::json& v, const char* key) {
    if (!v.is_object()) return nullptr;
    auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
}

}  // namespace

std::string read_login_page(std::string_view page) {
    auto tag = page.find("name=\"csrf\"");
    if (tag == page.npos) return {};
    constexpr std::string_view content = "content=\"";
    auto start = page.find(content, tag);
    // Searching from the tag's name skips any content attribute before it: `name="csrf"
    // content="ab12"` gives ab12.
    if (start == page.npos) return {};
    start += content.size();
    auto end = page.find('"', start);
    if (end == page.npos) return {};
    return std::string(page.substr(start, end - start));
}

Result<void> read_login_answer(std::string_view body) {
    auto reply = parse_json_text(body);
    if (!reply) return fail(unreadable_json(reply.error()));
    const nlohmann::json* info = member(*reply, "loginInfoTO");
    const nlohmann::json* successful = info ? member(*info, "successful") : nullptr;
    // The type is tested first because get<bool>() throws on other types; the string "true"
    // therefore counts as a refusal.
    if (successful && successful->is_boolean() && successful->get<bool>()) return {};
    // A code point is at most four bytes: this much printed text is past the bound.
    std::string printed;
    print_indented(*reply, 0, printed, 4 * QUOTED_ANSWER_CHARS);
    return fail(CoreError::login("Login failed: " + quoted_answer(printed)));
}

Result<std::vector<SymbolMatch>> read_search_answer(std::string_view body) {
    auto root = read_multi_asset_root_text(body);
    if (!root) return fail(unreadable_json(root.error()));
    std::vector<SymbolMatch> matches;
    for (DxTradeSuggest& s : root->root.suggests) {
        std::optional<std::string> id;
        // A missing id and a JSON null both leave the match without one.
        if (s.id && !s.id->is_null()) id = json_value_to_string(*s.id);
        matches.push_back({std::move(id), std::move(s.name), std::move(s.description), std::move(s.type),
                           std::move(s.exchange), s.tickSize});
    }
    return matches;
}

Result<Instrument> read_instrument_answer(std::string_view body) {
    auto instrument = deserialize_instrument_text(body);
    if (!instrument) return fail(unreadable_json(instrument.error()));
    return std::move(*instrument);
}

Result<void> check_change_answer(const HttpAnswer& answer, const BrokerChange& change) {
    std::string body = answer.text().value_or("");
    auto first = body.find_first_not_of(BLANKS);
    // An empty or blank body is accepted whatever its Content-Type, and so is an answer whose
    // text() gives nothing.
    if (first == body.npos) return {};
    bool page = body[first] == '<';
    for (const std::string& type : answer.header_values("Content-Type")) page = page || is_html_type(type);
    // Only a suspected page is parsed: `{"ok":true}` sent as text/html passes, and a plain "OK"
    // sent as text/plain passes unparsed.
    if (!page || parse_json_text(body)) return {};
    return fail(CoreError::http(std::string(change.what) + " outcome unknown: the server's answer is not JSON: " +
                                quoted_answer(body) + "; check " + std::string(change.where)));
}

std::string read_pre_check_answer(std::string_view body) {
    auto j = parse_json_text(body);
    const nlohmann::json* bp = j ? member(*j, "resultingBP") : nullptr;
    // Past this line `j` is known to hold a parsed object, which the lookups below rely on.
    if (!bp || !bp->is_number()) return "[order] pre-check response: " + std::string(utf8_prefix(body, 500));
    const nlohmann::json* effect = member(*j, "estimatedBPEffect");
    const nlohmann::json* metrics = member(*j, "metrics");
    const nlohmann::json* pdt = metrics ? member(*metrics, "potentialDayTrader") : nullptr;
    // Missing or mistyped fields print as defaults: `{"resultingBP":1234.5}` logs
    // resultingBP=1234.50, estimatedBPEffect=0.0000, PDT=false.
    return "[order] pre-check: resultingBP=" + fixed(bp->get<double>(), 2) +
           ", estimatedBPEffect=" + fixed(effect && effect->is_number() ? effect->get<double>() : 0.0, 4) +
           ", PDT=" + (pdt && pdt->is_boolean() && pdt->get<bool>() ? "true" : "false");
}

}  // namespace qmx
