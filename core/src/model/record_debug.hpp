// The debug forms of the trading records in log lines: each record as
// `Name { field: value, ... }` with its fields in declaration order.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "base/debug_text.hpp"
#include "model/account.hpp"
#include "model/instrument.hpp"
#include "model/order.hpp"
#include "model/order_list.hpp"
#include "model/position.hpp"
#include "model/price_quote.hpp"
#include "model/short_locate.hpp"

namespace qmx {

void debug_value(std::string& out, const nlohmann::json& v);  // its compact JSON text
void debug_value(std::string& out, ShortLocateStatus s);
void debug_value(std::string& out, const Account& a);
void debug_value(std::string& out, const AccountMetrics& m);
void debug_value(std::string& out, const OrderLeg& l);
void debug_value(std::string& out, const Order& o);
void debug_value(std::string& out, const OrderList& list);
void debug_value(std::string& out, const PositionKey& k);
void debug_value(std::string& out, const Position& p);
void debug_value(std::string& out, const Instrument& i);
void debug_value(std::string& out, const PriceQuote& q);
void debug_value(std::string& out, const ShortLocateQuote& q);
void debug_value(std::string& out, const ShortLocateRequest& r);

}  // namespace qmx
