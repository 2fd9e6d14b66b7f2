// Opening an IBKR session against a running TWS or IB Gateway: connect under
// a fresh client id, choose the account, build the first account picture,
// apply the live-account guard and open the streams the worker threads read.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "ibkr/timings.hpp"
#include "model/broker.hpp"

namespace qmx {

inline constexpr std::string_view IBKR_DEFAULT_GATEWAY_ADDRESS = "127.0.0.1:4002";
inline constexpr int32_t IBKR_DEFAULT_CLIENT_ID = 2001;

// Blocks on TWS at every step; run it off the user-interface thread.
Result<BrokerSession> ibkr_connect(const Config& config);
Result<BrokerSession> ibkr_connect(const Config& config, const ibkr::IbkrTimings& timings);

namespace ibkr {

// Advanced by every connect, failed ones included, so that no connect of this
// process presents TWS with the client id of an earlier one.
extern std::atomic<uint32_t> CONNECT_COUNTER;

// Every order id used or seen by any connection of this process: a
// reconnect never sends an id an earlier connection used.
const std::shared_ptr<tws::OrderIdMark>& process_order_ids();

// The hint appended to a failed connect's text, chosen by what the text says.
std::string_view connect_hint(std::string_view error_text);

}  // namespace ibkr

}  // namespace qmx
