// The request that makes an account the server's selected one.
#pragma once

#include <string_view>

#include "dxtrade/cookie_jar.hpp"
#include "dxtrade/http_client.hpp"
#include "model/core_error.hpp"

namespace qmx {

// POST {base_url}/api/accounts/switch?accountId={id}. A refused switch is only
// logged; a transport failure is the error. The caller holds whatever guards `jar`.
// `stall_timeout` bounds a server that never answers (see HttpClient::send).
Result<void> post_account_switch(const HttpClient& client, std::string_view base_url, std::string_view csrf_token,
                                 std::string_view account_id, CookieJar& jar,
                                 std::optional<std::chrono::milliseconds> stall_timeout = std::nullopt);

// The same request, telling a refusal apart: the status failure, already logged.
Result<std::optional<HttpFailure>> send_account_switch(const HttpClient& client, std::string_view base_url,
                                                         std::string_view csrf_token, std::string_view account_id,
                                                         CookieJar& jar,
                                                         std::optional<std::chrono::milliseconds> stall_timeout =
                                                             std::nullopt);

}  // namespace qmx
