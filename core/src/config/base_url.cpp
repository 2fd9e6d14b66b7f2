/*
 * Decides whether a base URL may be kept as a setting or used for a session, and words the
 * refusal. One search for the user information serves both to cut it from the quoted URL and to
 * refuse it.
 */
#include "config/base_url.hpp"

#include <utility>

#include "base/control_characters.hpp"
#include "base/debug_text.hpp"

namespace qmx {

namespace {

// The user information of a URL (before the last "@" of the authority), as
// offsets into it; none when there is none.
std::optional<std::pair<size_t, size_t>> user_info(std::string_view url) {
    auto sep = url.find("://");
    size_t begin = sep == url.npos ? 0 : sep + 3;
    size_t end = url.find_first_of("/?#", begin);
    std::string_view authority = url.substr(begin, end == url.npos ? url.npos : end - begin);
    auto at = authority.rfind('@');
    if (at == authority.npos) return std::nullopt;
    return std::pair{begin, at + 1};
}

std::string without_user_info(std::string_view url) {
    std::string out(url);
    if (auto info = user_info(url)) out.erase(info->first, info->second);
    return out;
}

}  // namespace

std::optional<std::string> base_url_refusal(std::string_view base_url, BaseUrlUse use) {
    std::string shown = debug_text(without_user_info(base_url));
    if (has_control_character(base_url)) return "The base URL " + shown + " must not hold control characters";
    // A setting may be empty or lack a scheme; the checks below apply to sessions only.
    if (use == BaseUrlUse::Setting) return std::nullopt;
    if (!base_url.starts_with("https://") && !base_url.starts_with("http://"))
        return "The base URL " + shown + " must start with https:// or http://";
    if (user_info(base_url)) return "The base URL " + shown + " must not hold a user name or password (user:password@)";
    return std::nullopt;
}

}  // namespace qmx
