// The outgoing messages we send, each built for the server version the
// handshake agreed on.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ibkr/tws/records.hpp"
#include "ibkr/tws/wire.hpp"

namespace qmx::tws {

// The tags of the account summary, in the order TWS is asked for them.
extern const std::vector<std::string_view> ACCOUNT_SUMMARY_TAGS;

// The wire's words for a stock order's codes.
std::string_view action_code(Side side);           // BUY, SELL
std::string_view order_type_code(OrderKind kind);  // MKT, LMT
std::string_view tif_code(OrderTif tif);           // DAY, GTC, IOC

std::string version_offer();  // "v100..177"
MessageWriter start_api_message(int client_id);
MessageWriter managed_accounts_message();
MessageWriter account_summary_message(int req_id, std::string_view group, std::string_view tags);
MessageWriter cancel_account_summary_message(int req_id);
MessageWriter current_time_message();
MessageWriter positions_message();
MessageWriter cancel_positions_message();
MessageWriter all_open_orders_message();
MessageWriter place_order_message(int order_id, const StockOrder& order, int server_version);
MessageWriter cancel_order_message(int order_id, int server_version);
MessageWriter matching_symbols_message(int req_id, std::string_view pattern);
MessageWriter contract_details_message(int req_id, std::string_view symbol, int server_version);
MessageWriter pnl_message(int req_id, std::string_view account);
MessageWriter cancel_pnl_message(int req_id);

}  // namespace qmx::tws
