/*
 * Builds the header lists from one constant table, in which a row gives a header's name, the
 * source of its value and the request kinds that send it. browser_headers walks the rows from top
 * to bottom, keeps those flagged for the kind and lets value_of fill in session values, so row
 * order is sending order. The navigation list stands apart, since it needs no session value.
 */
#include "dxtrade/header_sets.hpp"

#include <array>
#include <string>

namespace qmx {

namespace {

// Fixed takes the text stored in the row; the other sources read the caller's BrowserHeaderValues,
// and their rows leave the fixed text empty.
enum class Value { Fixed, Csrf, Tracking, Origin, Referer, Cookie };

// The positions in sent_by follow the enumerators of BrowserRequest, which browser_headers uses as
// the index. Reordering one without the other compiles but sends the wrong headers.
struct Row {
    std::string_view name;
    Value source;
    std::string_view fixed;
    // Sent by: broker operation, account switch, login, settings write.
    std::array<bool, 4> sent_by;
};

// The flags select 16 headers for a broker operation, 15 for a switch, 14 for a login and 3 for a
// settings write.
constexpr std::array<Row, 16> BROWSER_SET = {{
    {"Content-Type", Value::Fixed, "application/json; charset=UTF-8", {true, true, true, true}},
    {"Accept", Value::Fixed, "*/*", {true, true, true, false}},
    {"Accept-Language", Value::Fixed, "en-US,en;q=0.9", {true, true, true, false}},
    {"Accept-Encoding", Value::Fixed, "gzip, deflate, br, zstd", {true, true, true, false}},
    {"X-Requested-With", Value::Fixed, "XMLHttpRequest", {true, true, true, false}},
    {"X-CSRF-Token", Value::Csrf, "", {true, true, false, true}},
    {"X-Atmosphere-tracking-id", Value::Tracking, "", {true, false, false, false}},
    {"Sec-CH-UA", Value::Fixed, SEC_CH_UA, {true, true, true, false}},
    {"Sec-CH-UA-Mobile", Value::Fixed, "?0", {true, true, true, false}},
    {"Sec-CH-UA-Platform", Value::Fixed, SEC_CH_UA_PLATFORM, {true, true, true, false}},
    {"Sec-Fetch-Dest", Value::Fixed, "empty", {true, true, true, false}},
    {"Sec-Fetch-Mode", Value::Fixed, "cors", {true, true, true, false}},
    {"Sec-Fetch-Site", Value::Fixed, "same-origin", {true, true, true, false}},
    {"Origin", Value::Origin, "", {true, true, true, false}},
    {"Referer", Value::Referer, "", {true, true, true, false}},
    {"Cookie", Value::Cookie, "", {true, true, true, true}},
}};

std::string value_of(const Row& row, const BrowserHeaderValues& v) {
    switch (row.source) {
        case Value::Fixed: return std::string(row.fixed);
        case Value::Csrf: return std::string(v.csrf_token);
        case Value::Tracking: return std::string(v.tracking_id);
        case Value::Origin: return std::string(v.base_url);
        case Value::Referer: return std::string(v.base_url) + "/";
        case Value::Cookie: return std::string(v.cookie);
    }
    return {};
}

}  // namespace

HeaderPairs browser_headers(BrowserRequest kind, const BrowserHeaderValues& values) {
    HeaderPairs out;
    out.reserve(BROWSER_SET.size());
    for (const Row& row : BROWSER_SET) {
        // An empty value does not drop its row, so an empty jar still yields a Cookie header.
        if (row.sent_by[static_cast<size_t>(kind)]) out.emplace_back(std::string(row.name), value_of(row, values));
    }
    return out;
}

HeaderPairs navigation_headers() {
    return {
        {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/*;q=0.8"},
        {"Accept-Language", "en-US,en;q=0.9"},
        {"Accept-Encoding", "gzip, deflate, br, zstd"},
        {"Sec-CH-UA", std::string(SEC_CH_UA)},
        {"Sec-CH-UA-Mobile", "?0"},
        {"Sec-CH-UA-Platform", std::string(SEC_CH_UA_PLATFORM)},
        {"Sec-Fetch-Dest", "document"},
        {"Sec-Fetch-Mode", "navigate"},
        {"Sec-Fetch-Site", "none"},
        {"Sec-Fetch-User", "?1"},
        {"Upgrade-Insecure-Requests", "1"},
    };
}

}  // namespace qmx
