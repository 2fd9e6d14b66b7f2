// Ready-made DXtrade behaviour for the fake server: the login page with its
// CSRF token, a successful login, an accepted account switch and settings write,
// and the stream bodies a session opening expects.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/fake_dxtrade/fake_server.hpp"

namespace qmx::fake {

struct LoginScript {
    std::string csrf = "csrf-7f3a";
    std::string page_cookie = "JSESSIONID=page-1; Path=/; HttpOnly";
    std::string login_cookie = "DXT-SESSION=login-1; Path=/; Secure";
};

// A login page that carries `<meta name="csrf" content="...">`.
std::string login_page(std::string_view csrf);
// GET / answers the login page, POST /api/auth/login a successful login,
// POST /api/accounts/switch and PUT /api/users/settings an empty 200.
void serve_login(FakeDxTrade& server, const LoginScript& script = {});

// One account of an ACCOUNTS body.
nlohmann::json account_json(std::string_view id, bool paper);
std::string accounts_frame(const nlohmann::json& current, const std::vector<nlohmann::json>& available);
std::string user_settings_frame(const nlohmann::json& settings);
std::string default_routes_frame(const nlohmann::json& routes);
std::string destinations_frame(const std::vector<std::string>& destinations);

// A stream that reports `current` (and the other accounts) right after the tracking id.
StreamScript stream_with_accounts(std::string_view tracking_id, const nlohmann::json& current,
                                  const std::vector<nlohmann::json>& available);

// Everything a connect to `account_id` needs: the login routes and one stream
// reporting it as the current paper account that already holds its default
// STOCK route, so the session opens with no second stream and no settings write.
void serve_paper_session(FakeDxTrade& server, std::string_view account_id, const LoginScript& login = {});

}  // namespace qmx::fake
