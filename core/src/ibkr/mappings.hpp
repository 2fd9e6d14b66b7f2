// Pure conversions from what TWS reports to the system's trading records.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ibkr/tws/records.hpp"
#include "model/account.hpp"
#include "model/instrument.hpp"
#include "model/order.hpp"
#include "model/position.hpp"
#include "model/symbol_match.hpp"

namespace qmx::ibkr {

// An IBKR account id that starts with it is a paper (simulated) account.
inline constexpr std::string_view PAPER_ACCOUNT_PREFIX = "DU";

Account account_from_id(const std::string& id);

// "PreSubmitted" -> "PENDING", "Submitted" -> "WORKING", ...; unknown texts pass.
std::string order_status_from_tws(const std::string& status);
// "MKT" -> "MARKET", "STP LMT" -> "STOP_LIMIT", ...; unknown codes pass.
std::string order_type_from_tws(const std::string& code);
// GTC, IOC and GTD keep their names; every other time in force is a day order.
std::string time_in_force_from_tws(const std::string& tif);
// "STK" -> "Stock", ...; an unknown code gives Other("XYZ").
std::string security_type_name(const std::string& code);

Order order_from_tws(const tws::OpenOrderReport& report, const std::optional<tws::OrderStatusReport>& status);
// An order TWS ended with an error, as we sent it: REJECTED, with TWS's text.
Order order_from_refusal(const tws::OrderRefusal& refusal);
void mark_refused(Order& order, const tws::OrderRefusal& refusal);

// The row's account id and contract id make the uid ("DU111-4242").
Position position_from_tws(const tws::PositionRow& row);

SymbolMatch symbol_match_from_tws(const tws::ContractDescription& d);
Instrument instrument_from_tws(const tws::ContractDetails& d);

}  // namespace qmx::ibkr
