#include "model/broker_event.hpp"

namespace qmx {

std::string fmt_broker_event(const BrokerEvent&) { return "Heartbeat"; }

}  // namespace qmx
