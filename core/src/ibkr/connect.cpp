/*
 * Opens an IBKR session in a fixed order: connect under a new client id, pick the account, apply
 * the live-account guard, subscribe to order updates, read the first picture, then subscribe to
 * P&L. Each step returns early on a fatal error, and the local client share is released on the way
 * out. The streams, broker and signal end up in a one-shot starter, so no event thread runs until
 * the caller invokes start_events. The connect counter and the order id mark are shared by all
 * connects of the process.
 */
#include "ibkr/connect.hpp"

#include <algorithm>

#include "base/debug_switch.hpp"
#include "ibkr/fetch.hpp"
#include "ibkr/ibkr_broker.hpp"
#include "ibkr/mappings.hpp"
#include "ibkr/tws/wire.hpp"
#include "ibkr/worker_threads.hpp"

namespace qmx {

namespace ibkr {

std::atomic<uint32_t> CONNECT_COUNTER{0};

// The mark is built on the first call and then shared; a function-local static makes that first
// call safe from several threads.
const std::shared_ptr<tws::OrderIdMark>& process_order_ids() {
    static const auto mark = std::make_shared<tws::OrderIdMark>();
    return mark;
}

// Matching is case-sensitive and the first hit wins, so a text with both "fill whole buffer" and
// "Connection refused" gets the rejected hint. The views point at static literals and stay valid
// after the argument is gone.
std::string_view connect_hint(std::string_view e) {
    static constexpr std::string_view rejected =
        " \xE2\x80\x94 TWS/Gateway may have rejected the connection (duplicate client_id, or handshake failed). "
        "Check that TWS is running and API connections are enabled.";
    static constexpr std::string_view not_running =
        " \xE2\x80\x94 is TWS/Gateway running and accepting API connections?";
    if (e.find("fill whole buffer") != std::string_view::npos) return rejected;
    if (e.find("connection reset") != std::string_view::npos) return rejected;
    if (e.find("Connection refused") != std::string_view::npos) return not_running;
    if (e.find("No connection") != std::string_view::npos) return not_running;
    return {};
}

namespace {

std::string joined(const std::vector<std::string>& ids) {
    std::string out;
    for (const auto& id : ids) {
        if (!out.empty()) out += ", ";
        out += id;
    }
    return out;
}

}  // namespace

}  // namespace ibkr

Result<BrokerSession> ibkr_connect(const Config& config) { return ibkr_connect(config, ibkr::IbkrTimings{}); }

Result<BrokerSession> ibkr_connect(const Config& config, const ibkr::IbkrTimings& timings) {
    using namespace ibkr;
    const std::string address = config.broker.gateway_address.value_or(std::string(IBKR_DEFAULT_GATEWAY_ADDRESS));
    const int32_t base = config.broker.client_id.value_or(IBKR_DEFAULT_CLIENT_ID);
    const uint32_t offset = CONNECT_COUNTER.fetch_add(1);
    // The sum is taken unsigned because signed overflow is undefined: base 2147483647 with offset
    // 1 becomes -2147483648.
    const auto client_id = static_cast<int32_t>(static_cast<uint32_t>(base) + offset);  // wraps by design
    const std::string id_text = tws::integer_text(client_id);

    log_line("[ibkr] connecting to " + address + " with client_id=" + id_text);
    auto connected = tws::TwsClient::connect(address, client_id, timings.client, process_order_ids());
    if (!connected) {
        const std::string& e = connected.error().text;
        return fail(CoreError::config("Failed to connect to TWS/Gateway at " + address + " (client_id=" + id_text +
                                      "): " + e + std::string(connect_hint(e))));
    }
    std::shared_ptr<tws::TwsClient> client = std::move(*connected);
    log_line("[ibkr] connected successfully (server_version=" + tws::integer_text(client->server_version()) + ")");

    auto managed = client->managed_accounts();
    if (!managed) return fail(CoreError::config("Failed to get managed accounts: " + managed.error().text));
    if (managed->empty()) return fail(CoreError::config("No managed accounts returned by TWS"));

    // A configured account TWS does not list is an error: trading silently on
    // another account of the login would be far worse.
    std::string account = managed->front();
    if (config.account.id) {
        if (std::find(managed->begin(), managed->end(), *config.account.id) == managed->end()) {
            return fail(CoreError::config(
                "Account " + *config.account.id +
                " is not among the accounts TWS manages for this login: " + tws::bounded_text(joined(*managed))));
        }
        account = *config.account.id;
    }

    event::Accounts accounts;
    for (const auto& id : *managed) accounts.available_accounts.push_back(account_from_id(id));
    accounts.current_account = account_from_id(account);
    AppState state;
    // The accounts go into the state before the guard below, which reads the chosen account back
    // from it.
    state.apply_update(std::move(accounts));

    // Anything but a definite true in paper_money counts as live, so an account of unknown kind is
    // refused too unless allow_live is set.
    if (!config.account.allow_live && state.current_account && state.current_account->paper_money != true) {
        return fail(CoreError::live_account_guard(state.current_account->id, state.current_account->paper_money));
    }

    // Opened before the reads, so that no order report falls between them.
    auto order_updates = client->order_updates();
    if (!order_updates) {
        return fail(CoreError::config("Failed to start order update stream: " + order_updates.error().text));
    }

    // A failed or empty read of positions, orders or metrics does not fail the connect; that part
    // of the picture simply stays unset.
    if (auto positions = fetch_positions(*client, account); positions && !positions->empty()) {
        state.apply_update(event::Positions{account, std::move(*positions)});
    }
    // The same open orders feed both the book handed to the broker and the initial state, so the
    // two start from one read.
    auto book = std::make_shared<OrderBook>();
    if (auto entries = fetch_open_order_entries(*client); entries && !entries->empty()) {
        book->merge(*entries);
        state.apply_update(event::Orders{account, orders_of(*entries)});
    }
    if (auto metrics = fetch_account_summary(*client, account)) {
        state.apply_update(event::AccountMetrics{account, *metrics});
    }

    auto pnl = client->pnl(account, "");
    // Unlike the reads above, a missing P&L stream is fatal, since the event sources below take it
    // by value.
    if (!pnl) return fail(CoreError::config("Failed to start P&L stream: " + pnl.error().text));

    auto signal = std::make_shared<SessionSignal>();
    // However the connection ends (TWS gone, reset, our own shutdown after a
    // failed write, a reader error), the worker threads hear it at once.
    client->on_connection_end([signal] { signal->set_lost(); });
    auto broker = std::make_shared<IbkrBroker>(signal, client, account, *managed, book, timings);
    client.reset();
    EventSources sources{std::move(*order_updates), std::move(*pnl), account, broker, signal};

    BrokerSession session;
    session.initial_state = std::move(state);
    session.broker = broker;
    // The sources are moved out on the first call, so the flag makes a second call an error
    // instead of starting threads on emptied streams.
    session.start_events = [sources = std::move(sources), used = false]() mutable -> Result<EventReader> {
        if (used) return fail(CoreError::config("IBKR event threads already started"));
        used = true;
        return start_event_threads(std::move(sources));
    };
    return session;
}

}  // namespace qmx
