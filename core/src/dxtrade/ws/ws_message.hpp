// WsMessage: one parsed DXtrade stream message, one kind per message type
// the client understands, and Unhandled for everything else.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "dxtrade/ws/wire_records.hpp"
#include "model/broker_event.hpp"
#include "model/price_quote.hpp"
#include "model/short_locate.hpp"

namespace qmx {

namespace wsmsg {

// Kinds whose payload is exactly that of a broker event are that event.
using AccountSwitched = event::AccountSwitched;
using AccountMetrics = event::AccountMetrics;
using Orders = event::Orders;
using Positions = event::Positions;
using Instruments = event::Instruments;
using ShortLocateDestinations = event::ShortLocateDestinations;
using ShortLocateUpdate = event::ShortLocateUpdate;
using DefaultRoutes = event::DefaultRoutes;
using UserSettings = event::UserSettings;
using OrderRejection = event::OrderRejection;

struct Accounts {
    std::optional<DxTradeAccount> current_account;
    std::vector<DxTradeAccount> available_accounts;
};
struct Quote {
    std::vector<PriceQuote> quotes;
};
struct Trade {
    std::vector<PriceQuote> quotes;
};
struct Summary {
    std::vector<PriceQuote> quotes;  // always empty
};
struct ShortLocateOrders {
    std::vector<ShortLocateRequest> requests;
};
// The type text and the body exactly as received.
struct Unhandled {
    std::string type;
    nlohmann::json body;
};

}  // namespace wsmsg

using WsMessage = std::variant<wsmsg::Accounts, wsmsg::AccountSwitched, wsmsg::AccountMetrics, wsmsg::Orders,
                               wsmsg::Positions, wsmsg::Instruments, wsmsg::Quote, wsmsg::Trade, wsmsg::Summary,
                               wsmsg::ShortLocateDestinations, wsmsg::ShortLocateUpdate, wsmsg::ShortLocateOrders,
                               wsmsg::DefaultRoutes, wsmsg::UserSettings, wsmsg::OrderRejection, wsmsg::Unhandled>;

}  // namespace qmx
