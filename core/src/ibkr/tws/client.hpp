// Our own TWS / IB Gateway socket client, for exactly the requests the IBKR
// adapter makes. One socket and one reader thread per client; any thread may
// issue requests at once. Every wait is bounded, outgoing messages are paced
// below TWS's limit, and the connection ends when the last shared handle to
// the client goes: the socket is shut, every open stream ends, the reader is
// joined.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/core_error.hpp"
#include "ibkr/tws/answer_stream.hpp"
#include "ibkr/tws/records.hpp"
#include "ibkr/tws/requests.hpp"

namespace qmx::tws {

struct ClientTimings {
    // TWS may hold a new connection until a person accepts it.
    std::chrono::milliseconds connect{10000};
    std::chrono::milliseconds handshake{10000};
    // Collecting requests: summary, positions, open orders, contract details.
    std::chrono::milliseconds request{20000};
    // Waiting for a cancel to be confirmed or refused.
    std::chrono::milliseconds cancel{10000};
    // TWS refuses more than 50 messages a second from one client.
    int messages_per_second = 45;
    // TWS wants at least a second between two matching-symbols requests.
    std::chrono::milliseconds symbol_search_gap{1000};
    // A trader typing symbols waits this long at most before the search gives
    // up on TWS's matches (the caller may then look the symbol up directly).
    std::chrono::milliseconds symbol_search{3000};
};

// The highest order id used or seen, shared by every client that must never
// repeat an id: TWS may announce a low next valid id after a restart, and
// an id used twice would mix two orders under one key.
struct OrderIdMark {
    std::atomic<int> highest{0};

    void saw(int id) {
        int seen = highest.load();
        while (id > seen && !highest.compare_exchange_weak(seen, id)) {
        }
    }
};

// Items of the all-open-orders answer.
using OpenOrdersItem = std::variant<OpenOrderReport, OrderStatusReport, Notice>;
// Items of a cancel's answer: the order's statuses and notices.
using CancelItem = std::variant<OrderStatusReport, Notice>;

struct ClientCore;

class TwsClient {
public:
    // address: "host:port" (or "[v6]:port"). Connects, performs the API
    // handshake under client_id and waits for TWS's first valid order id.
    // Order ids stay above `order_ids` (a mark of its own when none is given).
    static Result<std::shared_ptr<TwsClient>> connect(const std::string& address, int client_id,
                                                      const ClientTimings& timings = {},
                                                      std::shared_ptr<OrderIdMark> order_ids = nullptr);
    ~TwsClient();
    TwsClient(const TwsClient&) = delete;
    TwsClient& operator=(const TwsClient&) = delete;

    int server_version() const;
    int client_id() const;
    // False once the connection has ended (TWS closed it, or it broke).
    bool connected() const;
    // Called once, on the reader thread, when the connection ends for any
    // reason (at once when it already has). Must not take a client handle.
    void on_connection_end(std::move_only_function<void()> listener);

    Result<std::vector<std::string>> managed_accounts();
    // Cancelled when the stream is released.
    Result<AnswerStream<SummaryRow>> account_summary(std::string_view group, std::string_view tags);
    // One positions read at a time; a second caller waits for the first.
    // Cancelled when the stream is released.
    Result<AnswerStream<PositionRow>> positions();
    // One all-open-orders read at a time, like positions.
    Result<AnswerStream<OpenOrdersItem>> all_open_orders();
    // This client's order reports from now on; one such stream per client.
    Result<AnswerStream<OrderUpdate>> order_updates();
    // Cancelled when the stream is released; no deadline.
    Result<AnswerStream<PnlUpdate>> pnl(std::string_view account, std::string_view model_code);
    // Takes the next order id (above TWS's next valid id, every id used or
    // seen, and clear of our live request ids) and sends the order under one
    // lock, so ids reach TWS in increasing order. The id.
    Result<int> place_order(const StockOrder& order);
    // The answers for that order id until the cancel deadline.
    Result<AnswerStream<CancelItem>> cancel_order(int order_id);
    Result<AnswerStream<std::vector<ContractDescription>>> matching_symbols(std::string_view pattern);
    // Every contract TWS knows for the stock; empty when it knows none.
    Result<std::vector<ContractDetails>> contract_details(std::string_view symbol);

private:
    explicit TwsClient(std::shared_ptr<ClientCore> core);
    std::shared_ptr<ClientCore> core_;
};

}  // namespace qmx::tws
