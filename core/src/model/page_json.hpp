// The page's JSON form of the account state and its records: compact, every
// listed key always written in declared order, absent values as null.
#pragma once

#include <string>

#include "json/json_writer.hpp"
#include "model/account.hpp"
#include "model/app_state.hpp"
#include "model/order.hpp"
#include "model/short_locate.hpp"

namespace qmx {

// Append one object to `out`.
void serialize_app_state(const AppState& state, std::string& out);
void serialize_order(const Order& order, std::string& out);
void serialize_account(const Account& account, std::string& out);
void serialize_short_locate_request(const ShortLocateRequest& request, std::string& out);

std::string serialize_app_state(const AppState& state);
std::string serialize_order(const Order& order);
std::string serialize_account(const Account& account);
std::string serialize_short_locate_request(const ShortLocateRequest& request);

// The same objects as values inside a larger document.
void write_app_state(JsonWriter& w, const AppState& state);
void write_order(JsonWriter& w, const Order& order);
void write_account(JsonWriter& w, const Account& account);
void write_short_locate_request(JsonWriter& w, const ShortLocateRequest& request);

}  // namespace qmx
