// Every pause and time-out of the IBKR session, in one place, so tests can
// run the same code fast.
#pragma once

#include <chrono>
#include <functional>

#include "ibkr/tws/client.hpp"

namespace qmx::ibkr {

struct IbkrTimings {
    tws::ClientTimings client;
    // How often the selected account's positions are read.
    std::chrono::milliseconds position_poll{10000};
    // The order stream thread's pause when no update is waiting.
    std::chrono::milliseconds order_poll{100};
    // How long an account switch may wait for the P&L thread while TWS is
    // quiet (while it sends updates, every update is a look).
    std::chrono::milliseconds pnl_switch_check{200};
    // After TWS refused a P&L subscription, the pause before asking again;
    // it doubles with every refusal in a row, up to the longest.
    std::chrono::milliseconds pnl_retry{2000};
    std::chrono::milliseconds pnl_retry_longest{64000};
    // What those pauses are measured on; tests move their own (default: the steady clock).
    std::function<std::chrono::steady_clock::time_point()> clock;
};

}  // namespace qmx::ibkr
