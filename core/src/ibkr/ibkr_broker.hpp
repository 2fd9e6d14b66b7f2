// IbkrBroker: the IBKR session object and its Broker operations. Shared by
// the command layer's blocking calls and the session's worker threads.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "ibkr/order_book.hpp"
#include "ibkr/session_signal.hpp"
#include "ibkr/timings.hpp"
#include "ibkr/tws/client.hpp"
#include "model/broker.hpp"

namespace qmx::ibkr {

class IbkrBroker final : public Broker {
public:
    IbkrBroker(std::shared_ptr<SessionSignal> signal, std::shared_ptr<tws::TwsClient> client, std::string account_id,
               std::vector<std::string> managed_accounts, std::shared_ptr<OrderBook> book, IbkrTimings timings);

    // A new handle to the TWS client, or "IBKR client disconnected" once
    // disconnect has taken it out. Holding the handle keeps the connection.
    Result<std::shared_ptr<tws::TwsClient>> client() const;
    std::string account_id() const;
    const std::vector<std::string>& managed_accounts() const { return managed_accounts_; }
    OrderBook& order_book() const { return *book_; }
    SessionSignal& signal() const { return *signal_; }
    const IbkrTimings& timings() const { return timings_; }

    Result<std::string> place_order(const OrderTicket& order) override;
    Result<std::string> cancel_order(const std::string& account_id, const std::string& order_id) override;
    Result<std::string> close_position(const std::string& position_code, const std::string& symbol) override;
    Result<std::vector<SymbolMatch>> search_symbol(const std::string& query) override;
    Result<Instrument> get_instrument_info(const std::string& symbol) override;
    Result<void> switch_account(const std::string& account_id) override;
    Result<void> subscribe_quotes(const std::vector<std::string>& symbols) override;
    Result<std::vector<Position>> get_positions() override;
    Result<std::vector<Order>> get_orders() override;
    std::string_view broker_name() const override { return "ibkr"; }
    Result<void> request_order_history(int64_t from, int64_t to) override;
    Result<void> request_short_locate(const std::string& symbol, int64_t quantity,
                                      const std::string& destination) override;
    Result<void> accept_short_locate(const std::string& locate_id) override;
    Result<void> decline_short_locate(const std::string& locate_id) override;
    void disconnect() override;

private:
    // Declared so that release goes client, account id, then the signal.
    const std::shared_ptr<SessionSignal> signal_;
    mutable std::shared_mutex account_mutex_;
    std::string account_id_;  // guarded by account_mutex_; copied out, never held across a request
    mutable std::mutex client_mutex_;
    std::shared_ptr<tws::TwsClient> client_;  // guarded by client_mutex_; empty after disconnect
    const std::vector<std::string> managed_accounts_;
    const std::shared_ptr<OrderBook> book_;
    const IbkrTimings timings_;
};

// A signed 32-bit order id: an optional sign, then digits only.
std::optional<int> parse_order_id(std::string_view text);

}  // namespace qmx::ibkr
