// The session's cookie jar: the names and values the session host set, kept
// by hand because the server expects exactly the browser's Cookie header.
#pragma once

#include <map>
#include <string>

#include "dxtrade/http_client.hpp"

namespace qmx {

using CookieJar = std::map<std::string, std::string>;

// "name=value; name=value"; empty for an empty jar.
std::string cookie_header(const CookieJar& jar);
// Takes every Set-Cookie of the answer into the jar; attributes are dropped,
// so each cookie stays the host's that set it (Domain is not honoured). An
// answer from another host, at the end of a redirect, brings none. A cookie
// with a control character other than a tab in its name or value is ignored.
void store_cookies(CookieJar& jar, const HttpAnswer& answer);

}  // namespace qmx
