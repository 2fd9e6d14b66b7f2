// Opening a DXtrade session from the settings: login, stream, account switch
// with a fresh stream, live-account guard and default stock route.
#pragma once

#include <string>

#include "config/config.hpp"
#include "dxtrade/timings.hpp"
#include "model/app_state.hpp"
#include "model/broker.hpp"

namespace qmx {

// Blocks for the whole opening. On an error nothing it opened stays open.
Result<BrokerSession> dxtrade_connect(const Config& config);
// The same with other waits; `ca_file` (PEM) replaces the system's trust anchors.
Result<BrokerSession> dxtrade_connect(const Config& config, const DxTradeTimings& timings,
                                      const std::string& ca_file = {});

// True when the user settings hold the current account's default STOCK route.
bool user_has_stock_route(const AppState& state);

}  // namespace qmx
