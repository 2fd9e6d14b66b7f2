#include "commands/open_broker_session.hpp"

#if __has_include("dxtrade/connect.hpp")
#include "dxtrade/connect.hpp"
#define QMX_HAVE_DXTRADE 1
#endif
#if __has_include("ibkr/connect.hpp")
#include "ibkr/connect.hpp"
#define QMX_HAVE_IBKR 1
#endif

namespace qmx::gui {

Result<BrokerSession> open_broker_session(Config config) {
    if (config.broker.broker_type == BrokerType::Ibkr) {
#ifdef QMX_HAVE_IBKR
        return ibkr_connect(config);
#else
        return fail(CoreError::config("IBKR adapter not built"));
#endif
    }
#ifdef QMX_HAVE_DXTRADE
    return dxtrade_connect(config);
#else
    return fail(CoreError::config("DXtrade adapter not built"));
#endif
}

}  // namespace qmx::gui
