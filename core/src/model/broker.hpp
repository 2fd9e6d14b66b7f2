// The interface of a connected broker, and what opening a session answers.
// Brokers are shared (std::shared_ptr<Broker>) and called from several
// threads at once; every operation blocks until the broker answers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/channel.hpp"
#include "base/core_error.hpp"
#include "model/app_state.hpp"
#include "model/broker_event.hpp"
#include "model/instrument.hpp"
#include "model/order.hpp"
#include "model/order_ticket.hpp"
#include "model/position.hpp"
#include "model/symbol_match.hpp"

namespace qmx {

class Broker {
public:
    virtual ~Broker() = default;

    // Refuses, with the reading's texts, what this broker cannot carry.
    virtual Result<std::string> place_order(const OrderTicket& order) = 0;
    // order_id: for DXtrade the order chain id.
    virtual Result<std::string> cancel_order(const std::string& account_id, const std::string& order_id) = 0;
    virtual Result<std::string> close_position(const std::string& position_code, const std::string& symbol) = 0;
    virtual Result<std::vector<SymbolMatch>> search_symbol(const std::string& query) = 0;
    virtual Result<Instrument> get_instrument_info(const std::string& symbol) = 0;
    // Success only means the broker accepted; the new account's data comes as events.
    virtual Result<void> switch_account(const std::string& account_id) = 0;
    virtual Result<void> subscribe_quotes(const std::vector<std::string>& symbols) = 0;
    virtual Result<std::vector<Position>> get_positions() = 0;
    virtual Result<std::vector<Order>> get_orders() = 0;
    // "dxtrade" or "ibkr".
    virtual std::string_view broker_name() const = 0;
    // from, to: Unix time in milliseconds.
    virtual Result<void> request_order_history(int64_t from, int64_t to) = 0;
    virtual Result<void> request_short_locate(const std::string& symbol, int64_t quantity,
                                              const std::string& destination) = 0;
    virtual Result<void> accept_short_locate(const std::string& locate_id) = 0;
    virtual Result<void> decline_short_locate(const std::string& locate_id) = 0;
    // Called once; must make the session's threads end.
    virtual void disconnect() = 0;
    // The account picture now names this account as the current one, as the
    // session's events reported it (and as the page shows it).
    virtual void current_account_shown(const std::string& account_id) { (void)account_id; }
};

// What a session's starter answers: the receiving end of its event channel
// and the thread it started (the caller joins it).
struct EventReader {
    Receiver<BrokerEvent> events;
    std::thread thread;
};

// One-shot. Destroyed uncalled, it releases what it holds.
using EventStarter = std::move_only_function<Result<EventReader>()>;

struct BrokerSession {
    AppState initial_state;
    std::shared_ptr<Broker> broker;
    EventStarter start_events;
};

}  // namespace qmx
