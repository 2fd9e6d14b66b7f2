/*
 * Builds the page, JSON bodies and stream frames of a pretend trading server and installs them on
 * a FakeDxTrade. The *_frame functions wrap a body in an envelope with a null account id and a
 * length prefix; serve_paper_session() joins the login routes and one stream script into what a
 * single connect uses. Call these before the client connects, as routes and scripts are looked up
 * when its requests arrive.
 */
#include "testing/fake_dxtrade/dxtrade_script.hpp"

#include "testing/fake_dxtrade/atmosphere_frames.hpp"

namespace qmx::fake {

std::string login_page(std::string_view csrf) {
    return "<!DOCTYPE html><html><head><title>Login</title>\n"
           "<meta charset=\"utf-8\">\n<meta name=\"csrf\" content=\"" +
           std::string(csrf) + "\">\n</head><body><div id=\"app\"></div></body></html>\n";
}

// These are standing routes, so a second login or account switch gets the same answers again.
void serve_login(FakeDxTrade& server, const LoginScript& script) {
    server.set_route("GET", "/", Reply::text(login_page(script.csrf)).with_cookie(script.page_cookie));
    server.set_route(
        "POST", "/api/auth/login",
        Reply::json(R"({"loginInfoTO":{"successful":true,"userLogin":"trader"}})").with_cookie(script.login_cookie));
    server.set_route("POST", "/api/accounts/switch", Reply::json(""));
    server.set_route("PUT", "/api/users/settings", Reply::json("{}"));
}

nlohmann::json account_json(std::string_view id, bool paper) {
    return {{"id", id},          {"accountCode", id},           {"paperMoney", paper}, {"cashType", "MARGIN"},
            {"currency", "USD"}, {"tradeAssetTypes", {"STOCK"}}};
}

std::string accounts_frame(const nlohmann::json& current, const std::vector<nlohmann::json>& available) {
    nlohmann::json body = {{"currentAccount", current}, {"availableAccounts", available}};
    return envelope_frame("ACCOUNTS", nullptr, body);
}

std::string user_settings_frame(const nlohmann::json& settings) {
    return envelope_frame("USER_SETTINGS", nullptr, {{"settings", settings}});
}

std::string default_routes_frame(const nlohmann::json& routes) {
    return envelope_frame("XOLT_DEFAULT_BROKERAGE_ROUTING", nullptr, {{"defaultRoutes", routes}});
}

std::string destinations_frame(const std::vector<std::string>& destinations) {
    return envelope_frame("SHORT_LOCATE_DESTINATIONS", nullptr, {{"destinationCodes", destinations}});
}

StreamScript stream_with_accounts(std::string_view tracking_id, const nlohmann::json& current,
                                  const std::vector<nlohmann::json>& available) {
    return {StreamAction::send(tracking_frame(tracking_id)), StreamAction::send(accounts_frame(current, available))};
}

void serve_paper_session(FakeDxTrade& server, std::string_view account_id, const LoginScript& login) {
    serve_login(server, login);
    nlohmann::json account = account_json(account_id, true);
    StreamScript script = stream_with_accounts(TRACKING_ID_1, account, {account});
    // Account "A1" gives the key "DEFAULT_ORDER_ROUTE_A1 STOCK", with a space before the type.
    std::string route_key = "DEFAULT_ORDER_ROUTE_" + std::string(account_id) + " STOCK";
    script.push_back(StreamAction::send(user_settings_frame({{route_key, "SMART"}})));
    // One script serves one stream: a second stream gets the next queued script, or an empty one
    // that sends nothing.
    server.queue_stream_script(std::move(script));
}

}  // namespace qmx::fake
