// The header sets of a desktop Chrome on Linux that every request of a
// DXtrade session carries, in the order the browser sends them.
#pragma once

#include <string_view>

#include "dxtrade/http_client.hpp"

namespace qmx {

inline constexpr std::string_view SEC_CH_UA = R"("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")";
inline constexpr std::string_view SEC_CH_UA_PLATFORM = R"("Linux")";

// Which headers of the browser set a request sends.
enum class BrowserRequest { BrokerOperation, AccountSwitch, Login, SettingsWrite };

struct BrowserHeaderValues {
    std::string_view base_url;
    std::string_view csrf_token;
    std::string_view tracking_id;
    std::string_view cookie;
};

HeaderPairs browser_headers(BrowserRequest kind, const BrowserHeaderValues& values);
// What the login page request sends: a top-level navigation.
HeaderPairs navigation_headers();

}  // namespace qmx
