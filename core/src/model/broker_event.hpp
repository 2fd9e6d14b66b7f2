// BrokerEvent: the one message in which a broker session reports a change.
// Events own their data and move from the producing thread to the one that
// applies them to the account state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "model/account.hpp"
#include "model/instrument.hpp"
#include "model/order.hpp"
#include "model/order_list.hpp"
#include "model/position.hpp"
#include "model/price_quote.hpp"
#include "model/short_locate.hpp"
#include "model/text_map.hpp"

namespace qmx {

namespace event {

// The login's accounts and the one the broker treats as current.
struct Accounts {
    std::optional<Account> current_account;
    std::vector<Account> available_accounts;
};

// The broker made this account the current one.
struct AccountSwitched {
    std::string account_id;
};

// An empty account id stands for the current account (also below).
struct AccountMetrics {
    std::string account_id;
    qmx::AccountMetrics metrics;
};

// How a broker's whole order list differs from the one it sent before: a
// reader that saw that list need look at the orders named here and no other.
struct OrderListChange {
    std::uint64_t book = 0;      // which of the process's order books made both lists
    std::uint64_t sequence = 0;  // the list's number among that book's lists
    // Positions in the list, ascending: every order that changed since the
    // list before, every order without an id or with a version, and every
    // order whose id another order of the list shares.
    std::vector<std::size_t> visit;
};

struct Orders {
    std::string account_id;
    OrderList orders;
    std::optional<OrderListChange> change = std::nullopt;  // none: compare the whole list
};

struct Positions {
    std::string account_id;
    std::vector<Position> positions;
};

struct Instruments {
    std::vector<Instrument> instruments;
};

// An absent price leaves the stored one unchanged.
struct PriceUpdate {
    PriceQuote quote;
};

struct ShortLocateDestinations {
    std::vector<std::string> destinations;
};

struct ShortLocateUpdate {
    ShortLocateRequest request;
};

// The broker refused an order, named by its code or id, or by its symbol.
struct OrderRejection {
    std::string order_code;
    std::string symbol;
    std::string reason;
};

struct DefaultRoutes {
    RouteMap routes;
};

struct UserSettings {
    TextMap settings;
};

// The stream is alive but quiet.
struct Heartbeat {};

}  // namespace event

using BrokerEvent =
    std::variant<event::Accounts, event::AccountSwitched, event::AccountMetrics, event::Orders, event::Positions,
                 event::Instruments, event::PriceUpdate, event::ShortLocateDestinations, event::ShortLocateUpdate,
                 event::OrderRejection, event::DefaultRoutes, event::UserSettings, event::Heartbeat>;

// The debug text of an event, e.g. `AccountSwitched { account_id: "A1" }`.
// Callers cut it for their log lines.
std::string fmt_broker_event(const BrokerEvent& e);

}  // namespace qmx
