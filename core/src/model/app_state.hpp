// AppState: the back-end's whole picture of one broker session, and the
// rules by which broker events change it. A plain value with no lock: its
// owner serialises access (the command layer's account-state lock).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/account.hpp"
#include "model/broker_event.hpp"
#include "model/instrument.hpp"
#include "model/keyed_list.hpp"
#include "model/order.hpp"
#include "model/order_list.hpp"
#include "model/position.hpp"
#include "model/price_quote.hpp"
#include "model/short_locate.hpp"
#include "model/text_map.hpp"

namespace qmx {

// Merged by symbol; positions look their symbol up by id.
using InstrumentList = KeyedList<Instrument, &Instrument::symbol, &Instrument::id>;
using ShortLocateList = KeyedList<ShortLocateRequest, &ShortLocateRequest::id>;

struct AppState {
    // The page sees these nine and short_locate_requests.
    std::optional<Account> current_account;
    std::vector<Account> accounts;
    std::optional<AccountMetrics> metrics;  // of the current account
    std::vector<Position> positions;
    OrderList orders;
    InstrumentList instruments;  // at most one per symbol
    std::unordered_map<std::string, PriceQuote> prices;
    bool connected = false;
    std::string status = "Disconnected";

    // Not in the picture: the page gets this list by an event of its own.
    std::vector<std::string> short_locate_destinations;
    // In the picture, after status.
    ShortLocateList short_locate_requests;  // at most one per id

    // Internal parts, never sent to the page.
    std::unordered_map<std::string, AccountMetrics> metrics_cache;  // non-empty account ids only
    RouteMap default_routes;
    TextMap user_settings;
    // Lists that arrived while no current account was known, by account id.
    std::unordered_map<std::string, std::vector<Position>> pending_positions;
    std::unordered_map<std::string, OrderList> pending_orders;

    // Folds one event in; true when the part the page sees may have changed
    // and the picture should be published. Never fails.
    bool apply_update(BrokerEvent event);

    std::optional<std::string> current_account_id() const;

    // True for an empty id, when no account is current, or for the current id.
    bool matches_current_account(std::string_view account_id) const;

    bool operator==(const AppState&) const = default;
};

}  // namespace qmx
