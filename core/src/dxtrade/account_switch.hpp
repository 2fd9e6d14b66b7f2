// The request that makes an account the server's selected one.
#pragma once

#include <string_view>

#include "base/core_error.hpp"
#include "dxtrade/cookie_jar.hpp"
#include "dxtrade/http_client.hpp"

namespace qmx {

// POST {base_url}/api/accounts/switch?accountId={id}, sent at most once and not
// redirected. A refused switch is only logged; a transport failure, or a
// page in place of the API's answer, is the error (its outcome unknown
// once the request went out). The caller holds
// whatever guards `jar`. `timeouts` bound a server that never answers.
Result<void> post_account_switch(const HttpClient& client, std::string_view base_url, std::string_view csrf_token,
                                 std::string_view account_id, CookieJar& jar, HttpTimeouts timeouts = {});

// The same request, telling a refusal apart: the status failure, already logged.
Result<std::optional<HttpFailure>> send_account_switch(const HttpClient& client, std::string_view base_url,
                                                       std::string_view csrf_token, std::string_view account_id,
                                                       CookieJar& jar, HttpTimeouts timeouts = {});

}  // namespace qmx
