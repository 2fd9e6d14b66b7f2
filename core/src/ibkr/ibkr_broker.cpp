/*
 * Turns the calls of the Broker interface into blocking requests to TWS and folds the answers into
 * results or error texts. An operation that talks to TWS first takes its own handle through
 * client() and then reads a stream or fetches rows, so a concurrent disconnect cannot destroy the
 * client under it. The account id and the client handle are the state that changes after
 * construction, each behind its own mutex. Switching accounts and disconnecting change that state
 * and tell the worker threads through the shared signal.
 */
#include "ibkr/ibkr_broker.hpp"

#include "model/order_check.hpp"

#include <charconv>

#include "base/debug_switch.hpp"
#include "base/try_assign.hpp"
#include "ibkr/fetch.hpp"
#include "ibkr/mappings.hpp"
#include "ibkr/tws/wire.hpp"

namespace qmx::ibkr {

namespace {

CoreError config_error(std::string text) { return CoreError::config(std::move(text)); }

// TWS reports a cancel that took effect as one of these statuses.
bool is_cancelled_status(const std::string& s) { return s == "Cancelled" || s == "ApiCancelled"; }

// Arrives as a notice and not as an order status, so cancel_order has to accept both forms as
// confirmation.
constexpr int ORDER_CANCELLED_NOTICE = 202;

// Codes that must not end the wait in cancel_order: 2100 to 2169, both ends included, and 399.
// With 2104 the loop there reads on, while 161 falls through to the failure answer.
bool is_information(int code) { return (code >= 2100 && code <= 2169) || code == 399; }

// What a TWS order carries: market and limit orders only, and the times in
// force TWS reports, the ones our orders cannot carry going as day orders.
constexpr CarryTable<OrderType, tws::OrderKind, 2> ORDER_KINDS{
    {{OrderType::Market, tws::OrderKind::Market}, {OrderType::Limit, tws::OrderKind::Limit}}};
constexpr CarryTable<TimeInForce, tws::OrderTif, 8> TIMES_IN_FORCE{{{TimeInForce::Day, tws::OrderTif::Day},
                                                                    {TimeInForce::Gtc, tws::OrderTif::Gtc},
                                                                    {TimeInForce::Ioc, tws::OrderTif::Ioc},
                                                                    {TimeInForce::Gtd, tws::OrderTif::Day},
                                                                    {TimeInForce::Opg, tws::OrderTif::Day},
                                                                    {TimeInForce::Fok, tws::OrderTif::Day},
                                                                    {TimeInForce::Dtc, tws::OrderTif::Day},
                                                                    {TimeInForce::Auc, tws::OrderTif::Day}}};

}  // namespace

// Splits the sign off by hand because std::from_chars accepts no plus sign, then reads into 64
// bits so that the range check sees the signed value. "+0012" gives 12. "-2147483648" is read as
// 2147483648, which an int could not hold, then negated and accepted as INT32_MIN.
std::optional<int> parse_order_id(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // Catches an empty text as well as a lone sign.
    if (digits.empty()) return std::nullopt;
    // from_chars would take a minus sign itself and stop quietly at the first other character, so
    // this loop is what refuses "+-1", "12.0" and "12 ".
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    int64_t v = 0;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    // Digits beyond the 64-bit range end here. What passes lies between 0 and INT64_MAX, so the
    // negation below cannot overflow.
    if (r.ec != std::errc()) return std::nullopt;
    if (negative) v = -v;
    if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return static_cast<int>(v);
}

IbkrBroker::IbkrBroker(std::shared_ptr<SessionSignal> signal, std::shared_ptr<tws::TwsClient> client,
                       std::string account_id, std::vector<std::string> managed_accounts,
                       std::shared_ptr<OrderBook> book, IbkrTimings timings)
    : signal_(std::move(signal)),
      account_id_(std::move(account_id)),
      client_(std::move(client)),
      managed_accounts_(std::move(managed_accounts)),
      book_(std::move(book)),
      timings_(timings) {}

// Copies the handle under the lock, which is held for the copy alone and not while a request runs.
Result<std::shared_ptr<tws::TwsClient>> IbkrBroker::client() const {
    std::lock_guard lock(client_mutex_);
    if (!client_) return fail(config_error("IBKR client disconnected"));
    return client_;
}

// Returns a copy, since a reference would be read after the lock is released, while switch_account
// may be writing.
std::string IbkrBroker::account_id() const {
    std::shared_lock lock(account_mutex_);
    return account_id_;
}

// Validates before asking for the client, so a malformed ticket gets the same error whether or not
// the session is connected. The order of the checks decides which error a ticket with several
// faults gets: amounts, order type, prices, then time in force. The success text names the id the
// client returned; no order status is read here.
Result<std::string> IbkrBroker::place_order(const OrderTicket& ticket) {
    QMX_TRY(check_order_amounts(ticket));
    auto kind = carried(ORDER_KINDS, ticket.order_type);
    if (!kind) return fail(unsupported_order_type(ticket.order_type));
    QMX_TRY(check_order_prices(ticket));
    tws::StockOrder order;
    QMX_TRY_ASSIGN(order.tif, carried_time_in_force(TIMES_IN_FORCE, ticket));
    order.symbol = ticket.symbol;
    order.action = ticket.side;
    order.quantity = ticket.quantity;
    order.order_type = *kind;
    // A market order drops a given price.
    if (*kind == tws::OrderKind::Limit) order.limit_price = ticket.limit_price;
    // Read at the moment of placing, so an order that follows switch_account carries the new id.
    order.account = account_id();

    std::shared_ptr<tws::TwsClient> c;
    QMX_TRY_ASSIGN(c, client());
    auto id = c->place_order(order);
    if (!id) return fail(config_error("Failed to place order: " + id.error().text));
    return "Order " + tws::integer_text(*id) + " submitted";
}

// The account argument is ignored, as the order id alone names the order. After sending the
// cancel, the call blocks on the stream until an item settles the outcome or the stream ends.
Result<std::string> IbkrBroker::cancel_order(const std::string&, const std::string& order_id) {
    auto id = parse_order_id(order_id);
    if (!id) return fail(config_error("Invalid order ID: " + order_id));
    std::shared_ptr<tws::TwsClient> c;
    QMX_TRY_ASSIGN(c, client());
    auto stream = c->cancel_order(*id);
    if (!stream) return fail(config_error("Failed to cancel order: " + stream.error().text));
    const std::string done = "Order " + tws::integer_text(*id) + " cancelled";
    // Only TWS's word that the order is cancelled counts; a refusal, a lost
    // connection or silence until the deadline confirms nothing.
    while (auto item = stream->next()) {
        if (auto* s = std::get_if<tws::OrderStatusReport>(&*item)) {
            if (is_cancelled_status(s->status)) return done;
            continue;
        }
        // std::get throws if the stream ever yields an item that is neither a status nor a notice.
        const auto& n = std::get<tws::Notice>(*item);
        if (n.code == ORDER_CANCELLED_NOTICE) return done;
        if (is_information(n.code)) continue;
        return fail(config_error("Failed to cancel order: " + n.display()));
    }
    // The stream ended without a deciding item, so its own failure text supplies the reason.
    return fail(config_error("Failed to cancel order: " + stream->failure_text()));
}

Result<std::string> IbkrBroker::close_position(const std::string&, const std::string& symbol) {
    return fail(config_error("Use close_symbol_position for " + symbol + " instead"));
}

Result<std::vector<SymbolMatch>> IbkrBroker::search_symbol(const std::string& query) {
    std::shared_ptr<tws::TwsClient> c;
    QMX_TRY_ASSIGN(c, client());
    auto stream = c->matching_symbols(query);
    if (!stream) return fail(config_error("Symbol search failed: " + stream.error().text));
    auto list = stream->next();
    if (!list) {
        // A stream that completed without a list means no matches, which is an empty success. Any
        // other end is an error, so a time-out is not mistaken for an unknown symbol.
        if (stream->completed()) return std::vector<SymbolMatch>{};
        return fail(config_error("Symbol search failed: " + stream->failure_text()));
    }
    std::vector<SymbolMatch> out;
    out.reserve(list->size());
    for (const auto& d : *list) out.push_back(symbol_match_from_tws(d));
    return out;
}

Result<Instrument> IbkrBroker::get_instrument_info(const std::string& symbol) {
    std::shared_ptr<tws::TwsClient> c;
    QMX_TRY_ASSIGN(c, client());
    auto details = c->contract_details(symbol);
    if (!details) return fail(config_error("Contract details failed: " + details.error().text));
    if (details->empty()) return fail(config_error("No contract found for " + symbol));
    // When TWS returns several contracts, the first one wins and the rest are dropped.
    return instrument_from_tws(details->front());
}

Result<void> IbkrBroker::switch_account(const std::string& account_id) {
    {
        // The new id is stored and the lock released before the signal goes out, so a worker that
        // reacts at once reads the new account and does not wait on this lock.
        std::unique_lock lock(account_mutex_);
        account_id_ = account_id;
    }
    // The worker threads bring the picture over to the new account.
    signal_->account_switched();
    return {};
}

// Succeeds without effect and without consulting the client, so it does so after disconnect too.
Result<void> IbkrBroker::subscribe_quotes(const std::vector<std::string>&) { return {}; }

Result<std::vector<Position>> IbkrBroker::get_positions() {
    std::shared_ptr<tws::TwsClient> c;
    QMX_TRY_ASSIGN(c, client());
    auto positions = fetch_positions(*c, account_id());
    if (!positions) return fail(config_error("Failed to fetch positions: " + positions.error().text));
    return positions;
}

// No account id is passed to the fetch, so orders of accounts other than the active one come back
// as well.
Result<std::vector<Order>> IbkrBroker::get_orders() {
    std::shared_ptr<tws::TwsClient> c;
    QMX_TRY_ASSIGN(c, client());
    auto entries = fetch_open_order_entries(*c);
    if (!entries) return fail(config_error("Failed to fetch open orders: " + entries.error().text));
    // The book is not written here: every report of this read also reaches
    // the order stream, in the order TWS sent it, so the book has it or will,
    // and a status TWS sent after the read is never put back behind it.
    return orders_of(*entries);
}

Result<void> IbkrBroker::request_order_history(int64_t, int64_t) { return {}; }

// Uses CoreError::http where the other refusals here use a config error, so the displayed text
// starts with "HTTP error".
Result<void> IbkrBroker::request_short_locate(const std::string&, int64_t, const std::string&) {
    return fail(CoreError::http("Short locate not supported"));
}

Result<void> IbkrBroker::accept_short_locate(const std::string&) {
    return fail(CoreError::http("Short locate not supported"));
}

Result<void> IbkrBroker::decline_short_locate(const std::string&) {
    return fail(CoreError::http("Short locate not supported"));
}

// Raises the shutdown flag before dropping the client, so a worker whose subscription ends because
// of the drop can already see that the session is closing. A repeated call raises the flag again
// and finds no client to release.
void IbkrBroker::disconnect() {
    log_line("[ibkr] disconnect: setting shutdown flag");
    signal_->set_shutdown();
    std::shared_ptr<tws::TwsClient> taken;
    {
        // From here on client() fails, while calls that already hold a handle keep the client
        // alive until they let go of it.
        std::lock_guard lock(client_mutex_);
        taken = std::move(client_);
        client_.reset();
    }
    if (taken) {
        // Release outside the lock: the last handle joins the reader thread.
        taken.reset();
        log_line("[ibkr] disconnect: client dropped, subscriptions will unblock");
    } else {
        log_line("[ibkr] disconnect: client already gone");
    }
}

}  // namespace qmx::ibkr
