// The IBKR session's three worker threads, which keep the account picture
// current: position polling, the order stream and P&L. They send over one
// channel to the event pump and are never joined: they end on the session's
// shutdown flag, when the TWS client is gone or its connection has ended, or
// at their first failed send.
#pragma once

#include <memory>

#include "ibkr/ibkr_broker.hpp"
#include "ibkr/tws/answer_stream.hpp"
#include "model/broker.hpp"

namespace qmx::ibkr {

// What the session's starter holds until it is called.
struct EventSources {
    tws::AnswerStream<tws::OrderUpdate> order_updates;
    tws::AnswerStream<tws::PnlUpdate> pnl;
    std::string pnl_account;  // the account the P&L subscription was opened for
    std::shared_ptr<IbkrBroker> broker;
    std::shared_ptr<SessionSignal> signal;
};

// Starts the position polling thread, which starts the other two; answers the
// receiving end and the polling thread.
Result<EventReader> start_event_threads(EventSources sources);

}  // namespace qmx::ibkr
