/*
 * Chooses the adapter by broker type: Ibkr goes to ibkr_connect, every other value to
 * dxtrade_connect.
 */
#include "commands/open_broker_session.hpp"

#include "dxtrade/connect.hpp"
#include "ibkr/connect.hpp"

namespace qmx::gui {

Result<BrokerSession> open_broker_session(Config config) {
    if (config.broker.broker_type == BrokerType::Ibkr) return ibkr_connect(config);
    return dxtrade_connect(config);
}

}  // namespace qmx::gui
