#include "dxtrade/url_text.hpp"

#include <utility>

namespace qmx {

std::string percent_encode(std::string_view value) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (unsigned char c : value) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 0xF]);
        }
    }
    return out;
}

std::string trim_trailing_slashes(std::string_view url) {
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    return std::string(url);
}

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

std::optional<std::string> base_url_refusal(std::string_view base_url) {
    std::string shown = "\"" + without_user_info(base_url) + "\"";
    if (!base_url.starts_with("https://") && !base_url.starts_with("http://"))
        return "The base URL " + shown + " must start with https:// or http://";
    if (user_info(base_url))
        return "The base URL " + shown + " must not hold a user name or password (user:password@)";
    return std::nullopt;
}

}  // namespace qmx
