#include "model/page_json.hpp"

namespace qmx {

void write_app_state(JsonWriter&, const AppState&) {}
void write_order(JsonWriter&, const Order&) {}
void write_account(JsonWriter&, const Account&) {}
void write_short_locate_request(JsonWriter&, const ShortLocateRequest&) {}

void serialize_app_state(const AppState& state, std::string& out) { JsonWriter w(out); write_app_state(w, state); }
void serialize_order(const Order& order, std::string& out) { JsonWriter w(out); write_order(w, order); }
void serialize_account(const Account& account, std::string& out) { JsonWriter w(out); write_account(w, account); }
void serialize_short_locate_request(const ShortLocateRequest& r, std::string& out) {
    JsonWriter w(out);
    write_short_locate_request(w, r);
}

std::string serialize_app_state(const AppState& state) { std::string s; serialize_app_state(state, s); return s; }
std::string serialize_order(const Order& order) { std::string s; serialize_order(order, s); return s; }
std::string serialize_account(const Account& account) { std::string s; serialize_account(account, s); return s; }
std::string serialize_short_locate_request(const ShortLocateRequest& r) {
    std::string s;
    serialize_short_locate_request(r, s);
    return s;
}

}  // namespace qmx
