// Logging in like a browser: the login page (for its CSRF token and first
// cookies), then the login request.
#pragma once

#include <string>
#include <string_view>

#include "base/core_error.hpp"
#include "config/credentials.hpp"
#include "dxtrade/cookie_jar.hpp"
#include "dxtrade/http_client.hpp"

namespace qmx {

// GET {base_url}; answers the page's CSRF token.
Result<std::string> fetch_login_page(const HttpClient& client, std::string_view base_url, CookieJar& jar,
                                     HttpTimeouts timeouts = {});

// POST {base_url}/api/auth/login; succeeds only when /loginInfoTO/successful is true.
Result<void> post_login(const HttpClient& client, std::string_view base_url, const Credentials& credentials,
                        CookieJar& jar, HttpTimeouts timeouts = {});

// {"password":…,"username":…}, compact, invalid UTF-8 as U+FFFD; no copy of
// the password is left behind in freed memory.
SecretText login_body(const Credentials& credentials);

}  // namespace qmx
