// The event pump's input: the events received and not yet handled, in order.
// A whole list (orders, positions) that a newer one of its kind for the same
// account follows before either is handled is marked superseded: no picture
// could show it, and on a large book each apply is costly.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

#include "model/broker_event.hpp"

namespace qmx::gui {

struct WaitingEvent {
    BrokerEvent event;
    bool superseded = false;  // a newer list of its kind and account waits behind it
};

class PumpInput {
public:
    // Moves the received events in behind those waiting and marks what they supersede.
    void take(std::deque<BrokerEvent>& received);

    bool empty() const { return waiting_.empty(); }
    const WaitingEvent& front() const { return waiting_.front(); }
    WaitingEvent pop();

private:
    std::deque<WaitingEvent> waiting_;
    std::uint64_t popped_ = 0;  // waiting_[i] is event number popped_ + i
    // The number of the last list of each kind and account since the last
    // account change or relay: lists on either side of one are all applied.
    std::unordered_map<std::string, std::uint64_t> last_list_;
};

}  // namespace qmx::gui
