/*
 * Escapes text for use inside a URL and strips trailing slashes from a base URL, each returning a
 * new string.
 */
#include "dxtrade/url_text.hpp"

namespace qmx {

std::string percent_encode(std::string_view value) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    // Unsigned matters: the UTF-8 byte 0xC3 stays 195, so the shift yields index 12 and %C3 comes
    // out; a negative value would index before HEX.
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

}  // namespace qmx
