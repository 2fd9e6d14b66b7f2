// Message ids, version limits and the decoders of the incoming messages we
// read. Each decoder takes a cursor placed after the message id.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ibkr/tws/records.hpp"
#include "ibkr/tws/wire.hpp"

namespace qmx::tws {

// We offer v100..177 and refuse servers below 145: from there on orders carry
// no version field, and above 177 layouts change under us.
inline constexpr int MIN_CLIENT_VERSION = 100;
inline constexpr int MAX_CLIENT_VERSION = 177;
inline constexpr int MIN_SERVER_VERSION = 145;

namespace in {
inline constexpr int ORDER_STATUS = 3;
inline constexpr int ERROR_MESSAGE = 4;
inline constexpr int OPEN_ORDER = 5;
inline constexpr int NEXT_VALID_ID = 9;
inline constexpr int CONTRACT_DATA = 10;
inline constexpr int EXECUTION_DATA = 11;
inline constexpr int MANAGED_ACCOUNTS = 15;
inline constexpr int CURRENT_TIME = 49;
inline constexpr int CONTRACT_DATA_END = 52;
inline constexpr int OPEN_ORDER_END = 53;
inline constexpr int COMMISSION_REPORT = 59;
inline constexpr int POSITION = 61;
inline constexpr int POSITION_END = 62;
inline constexpr int ACCOUNT_SUMMARY = 63;
inline constexpr int ACCOUNT_SUMMARY_END = 64;
inline constexpr int SYMBOL_SAMPLES = 79;
inline constexpr int PNL = 94;
}  // namespace in

namespace out {
inline constexpr int PLACE_ORDER = 3;
inline constexpr int CANCEL_ORDER = 4;
inline constexpr int REQ_IDS = 8;
inline constexpr int REQ_CONTRACT_DETAILS = 9;
inline constexpr int REQ_ALL_OPEN_ORDERS = 16;
inline constexpr int REQ_MANAGED_ACCOUNTS = 17;
inline constexpr int REQ_CURRENT_TIME = 49;
inline constexpr int REQ_POSITIONS = 61;
inline constexpr int REQ_ACCOUNT_SUMMARY = 62;
inline constexpr int CANCEL_ACCOUNT_SUMMARY = 63;
inline constexpr int CANCEL_POSITIONS = 64;
inline constexpr int START_API = 71;
inline constexpr int REQ_MATCHING_SYMBOLS = 81;
inline constexpr int REQ_PNL = 92;
inline constexpr int CANCEL_PNL = 93;
}  // namespace out

// Each answers none when the message is too short or a number is garbled.
std::optional<Notice> decode_notice(FieldCursor& c, int server_version);
std::optional<OpenOrderReport> decode_open_order(FieldCursor& c, int server_version);
std::optional<OrderStatusReport> decode_order_status(FieldCursor& c);
std::optional<PositionRow> decode_position(FieldCursor& c);
std::optional<SummaryRow> decode_summary_row(FieldCursor& c);
// The request id first, then the descriptions.
std::optional<std::pair<int, std::vector<ContractDescription>>> decode_symbol_samples(FieldCursor& c,
                                                                                      int server_version);
std::optional<std::pair<int, ContractDetails>> decode_contract_data(FieldCursor& c, int server_version);
std::optional<std::pair<int, PnlUpdate>> decode_pnl(FieldCursor& c);
// "DU111,DU222," gives DU111, DU222.
std::vector<std::string> decode_managed_accounts(FieldCursor& c);

}  // namespace qmx::tws
