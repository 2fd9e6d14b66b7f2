// to_broker_events: the one bridge from stream messages to the broker
// events that the account state and the event pump understand.
#pragma once

#include <vector>

#include "dxtrade/ws/wire_records.hpp"
#include "dxtrade/ws/ws_message.hpp"
#include "model/account.hpp"
#include "model/broker_event.hpp"

namespace qmx {

// The events the message stands for, in order; the payload moves into them.
// Unhandled gives none (and a debug line).
std::vector<BrokerEvent> to_broker_events(WsMessage message);

// The same events appended to out. A reader that keeps out between messages
// (clearing it) allocates the list once, not for every quote burst.
void append_broker_events(WsMessage message, std::vector<BrokerEvent>& out);

Account to_account(DxTradeAccount account);

}  // namespace qmx
