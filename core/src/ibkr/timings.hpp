// Every pause and time-out of the IBKR session, in one place, so tests can
// run the same code fast.
#pragma once

#include <chrono>

#include "ibkr/tws/client.hpp"

namespace qmx::ibkr {

struct IbkrTimings {
    tws::ClientTimings client;
    // How often the selected account's positions are read.
    std::chrono::milliseconds position_poll{10000};
    // The order stream thread's pause when no update is waiting.
    std::chrono::milliseconds order_poll{100};
    // How often the P&L thread looks for an account switch while TWS is quiet.
    std::chrono::milliseconds pnl_switch_check{1000};
};

}  // namespace qmx::ibkr
