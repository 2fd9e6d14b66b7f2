// The adapter's one-shot reads from TWS: account figures, positions and open
// orders, each read to its end marker and turned into trading records.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/core_error.hpp"
#include "ibkr/tws/client.hpp"
#include "model/account.hpp"
#include "model/order.hpp"
#include "model/position.hpp"

namespace qmx::ibkr {

// The account's figures from one account-summary read, or none when TWS gave
// no usable row for it. Rows read before an early end still count.
std::optional<AccountMetrics> fetch_account_summary(tws::TwsClient& client, const std::string& account_id);

// The account's non-zero positions in TWS's order. A read that cannot be
// opened or ends without its end marker is an error (and prints a line):
// an empty list would tell the page the account is flat.
Result<std::vector<Position>> fetch_positions(tws::TwsClient& client, const std::string& account_id);

// One open order as TWS reported it, with the status that came before it.
struct OpenOrderEntry {
    tws::OpenOrderReport report;
    std::optional<tws::OrderStatusReport> status;
};

// Every open order of the login, in TWS's order; an error like positions.
Result<std::vector<OpenOrderEntry>> fetch_open_order_entries(tws::TwsClient& client);
std::vector<Order> orders_of(const std::vector<OpenOrderEntry>& entries);

}  // namespace qmx::ibkr
