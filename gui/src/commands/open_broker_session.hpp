// Opening a session with the broker that the settings name; blocks for as
// long as the adapter's login, stream sync or TWS handshake takes.
#pragma once

#include "config/config.hpp"
#include "model/broker.hpp"

namespace qmx::gui {

Result<BrokerSession> open_broker_session(Config config);

}  // namespace qmx::gui
