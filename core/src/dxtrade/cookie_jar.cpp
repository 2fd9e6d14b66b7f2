#include "dxtrade/cookie_jar.hpp"

#include <algorithm>
#include <string_view>

#include "base/debug_text.hpp"
#include "dxtrade/header_text.hpp"
#include "dxtrade/session_debug.hpp"

namespace qmx {

namespace {

std::string_view trim_blanks(std::string_view s) {
    constexpr std::string_view blanks = " \t\r\n\f\v";
    auto b = s.find_first_not_of(blanks);
    if (b == s.npos) return {};
    auto e = s.find_last_not_of(blanks);
    return s.substr(b, e - b + 1);
}

// A control character other than a tab, as browsers refuse them in a cookie;
// a tab is allowed in a header value and browsers keep it.
bool breaks_cookie(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char ch) { return ch != '\t' && has_control_character({&ch, 1}); });
}

}  // namespace

std::string cookie_header(const CookieJar& jar) {
    std::string out;
    for (const auto& [name, value] : jar) {
        if (!out.empty()) out += "; ";
        out += name;
        out += '=';
        out += value;
    }
    return out;
}

void store_cookies(CookieJar& jar, const HttpAnswer& answer) {
    // A cookie belongs to the host that set it; the session never sends a
    // request to another host, so such a cookie is not kept.
    if (answer.from_another_host) {
        if (!answer.header_values("set-cookie").empty())
            session_debug_line("[auth] Ignored the cookies of " + debug_text(answer.url) + ": another host set them");
        return;
    }
    for (const std::string& header : answer.header_values("set-cookie")) {
        std::string_view pair(header);
        pair = pair.substr(0, pair.find(';'));
        auto eq = pair.find('=');
        if (eq == pair.npos) continue;
        std::string_view name = trim_blanks(pair.substr(0, eq));
        std::string_view value = trim_blanks(pair.substr(eq + 1));
        // It would break the Cookie header of every later request, orders included.
        if (breaks_cookie(name) || breaks_cookie(value)) {
            session_debug_line("[auth] Ignored cookie " + debug_text(std::string(name)) +
                               ": a control character in its name or value");
            continue;
        }
        jar[std::string(name)] = std::string(value);
    }
}

}  // namespace qmx
