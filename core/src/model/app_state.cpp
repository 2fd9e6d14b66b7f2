/*
 * Folds broker events into the AppState, one handler per event type, chosen by std::visit in
 * apply_update. Lists that arrive before an account is known are buffered by account id and taken
 * up when an accounts event names the current one. Metrics are cached per account, so a change of
 * account can show them at once. A handler's false does not mean that nothing was stored: buffered
 * lists, routes and settings are kept and still return false.
 */
#include "model/app_state.hpp"

#include <algorithm>
#include <charconv>

#include "base/debug_switch.hpp"
#include "model/record_debug.hpp"

namespace qmx {

std::optional<std::string> AppState::current_account_id() const {
    if (!current_account) return std::nullopt;
    return current_account->id;
}

// An empty id matches whatever account is current, and while there is no current account every id
// matches. Handlers that must not accept a foreign list in that second case test for it first.
bool AppState::matches_current_account(std::string_view account_id) const {
    return account_id.empty() || !current_account || current_account->id == account_id;
}

namespace {

// Builds one "[state] ..." line piece by piece; prints nothing when debug
// logging is off, and then costs nothing either.
class StateLine {
public:
    explicit StateLine(bool on) : on_(on) {
        if (on_) line_ = "[state] ";
    }
    StateLine& text(std::string_view s) {
        if (on_) line_.append(s);
        return *this;
    }
    template <class T>
    StateLine& debug(const T& v) {
        if (on_) debug_value(line_, v);
        return *this;
    }
    StateLine& count(size_t n) {
        if (on_) {
            char buf[24];
            auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
            line_.append(buf, end);
        }
        return *this;
    }
    StateLine& flag(bool b) { return text(b ? "true" : "false"); }
    // A line built on a temporary is printed when its full expression ends, so one chain gives one
    // line, written before the next statement can move the logged values away.
    ~StateLine() {
        if (on_) log_line(line_);
    }

private:
    bool on_;
    std::string line_;
};

// A position without a symbol takes the symbol of the first instrument whose
// id is its key's instrument id.
void fill_symbols(std::vector<Position>& positions, const InstrumentList& instruments) {
    for (auto& p : positions) {
        // A symbol already present is kept, and a position without a key or instrument id is left
        // as it is.
        if (p.symbol || !p.position_key || !p.position_key->instrument_id) continue;
        if (const Instrument* i = instruments.find<1>(p.position_key->instrument_id)) p.symbol = i->symbol;
    }
}

// Returns a copy, so the entry stays in the cache for a later return to the same account.
template <class T>
std::optional<T> cached(const std::unordered_map<std::string, T>& cache, const std::string& key) {
    auto it = cache.find(key);
    if (it == cache.end()) return std::nullopt;
    return it->second;
}

// Made anew for each event; it holds the state by reference and owns nothing but the log flag.
struct Apply {
    AppState& s;
    bool log;

    StateLine line() const { return StateLine(log); }

    bool operator()(event::Accounts&& e) {
        std::optional<std::string> old_id = s.current_account_id();
        // Copied out now, because e.current_account is moved from below while the id is still
        // needed for the comparison and the cache lookup.
        std::optional<std::string> new_id;
        if (e.current_account) new_id = e.current_account->id;
        line()
            .text("ACCOUNTS: old_current=")
            .debug(old_id)
            .text(" new_current=")
            .debug(new_id)
            .text(" available=")
            .count(e.available_accounts.size());

        // Positions and orders belong to the old account, so they go when the id changes; metrics
        // come from the cache or become empty. Going from no account to "A" counts as a change,
        // while "A" to "A" keeps the lists.
        if (old_id != new_id) {
            s.metrics = new_id ? cached(s.metrics_cache, *new_id) : std::nullopt;
            s.positions.clear();
            s.orders.clear();
            line().text("Account changed \xE2\x80\x94 metrics_cached=").flag(s.metrics.has_value());
        }
        // Also when the id is the same: the account's other fields follow the event.
        s.current_account = std::move(e.current_account);
        s.accounts = std::move(e.available_accounts);

        // Buffered lists are applied after the clearing above, which would otherwise wipe them.
        // Symbols are filled in only now, using the instruments known by this time.
        if (s.current_account) {
            const std::string id = s.current_account->id;
            if (auto it = s.pending_positions.find(id); it != s.pending_positions.end()) {
                std::vector<Position> list = std::move(it->second);
                s.pending_positions.erase(it);
                fill_symbols(list, s.instruments);
                line().text("Applying ").count(list.size()).text(" buffered positions for account ").text(id);
                s.positions = std::move(list);
            }
            if (auto it = s.pending_orders.find(id); it != s.pending_orders.end()) {
                OrderList list = std::move(it->second);
                s.pending_orders.erase(it);
                line().text("Applying ").count(list.size()).text(" buffered orders for account ").text(id);
                s.orders = std::move(list);
            }
        }
        // Lists buffered for any other account are stale now.
        s.pending_positions.clear();
        s.pending_orders.clear();
        return true;
    }

    // Switches only to an account already in the list; an unknown id returns before any state is
    // touched.
    bool operator()(event::AccountSwitched&& e) {
        std::optional<std::string> old_id = s.current_account_id();
        line().text("ACCOUNT_SWITCHED: old=").debug(old_id).text(" new=").text(e.account_id);
        auto found = std::find_if(s.accounts.begin(), s.accounts.end(),
                                  [&](const Account& a) { return a.id == e.account_id; });
        if (found == s.accounts.end()) {
            line().text("ACCOUNT_SWITCHED: account ").text(e.account_id).text(" not found in accounts list");
            return false;
        }
        // With no current account old_id is empty and equals no id, so the first switch counts as
        // a change.
        bool same = old_id == e.account_id;
        s.current_account = *found;
        // Assigned even when nothing is cached, so that the previous account's figures do not stay
        // on show.
        s.metrics = cached(s.metrics_cache, e.account_id);
        if (!same) {
            s.positions.clear();
            s.orders.clear();
        }
        line()
            .text("Switched to account ")
            .text(e.account_id)
            .text(", same=")
            .flag(same)
            .text(", metrics_cached=")
            .flag(s.metrics.has_value());
        return true;
    }

    bool operator()(event::AccountMetrics&& e) {
        bool matches = s.matches_current_account(e.account_id);
        line()
            .text("ACCOUNT_METRICS accountId=")
            .debug(e.account_id)
            .text(" current=")
            .debug(s.current_account_id())
            .text(" matches=")
            .flag(matches);
        // The cache takes its copy before the metrics are moved into the state below. Figures for
        // another account are cached too, though not shown; those with an empty id have no key to
        // be cached under.
        if (!e.account_id.empty()) s.metrics_cache.insert_or_assign(e.account_id, e.metrics);
        if (matches) {
            line()
                .text("Metrics values: equity=")
                .debug(e.metrics.equity)
                .text(" bp=")
                .debug(e.metrics.stock_buying_power)
                .text(" openPl=")
                .debug(e.metrics.open_pl)
                .text(" dayRpl=")
                .debug(e.metrics.day_closed_pl);
            s.metrics = std::move(e.metrics);
        }
        return matches;
    }

    bool operator()(event::Orders&& e) {
        // Without a current account the match below would accept any id, so a list that names its
        // account waits here. A later list for the same id replaces the waiting one, and a list
        // with an empty id is applied directly.
        if (!s.current_account && !e.account_id.empty()) {
            s.pending_orders.insert_or_assign(std::move(e.account_id), std::move(e.orders));
            return false;
        }
        // A list for another account is dropped, not cached as metrics are.
        if (!s.matches_current_account(e.account_id)) return false;
        s.orders = std::move(e.orders);
        return true;
    }

    bool operator()(event::Positions&& e) {
        if (!s.current_account && !e.account_id.empty()) {
            s.pending_positions.insert_or_assign(std::move(e.account_id), std::move(e.positions));
            return false;
        }
        if (!s.matches_current_account(e.account_id)) return false;
        // Buffered lists skip this step and get their symbols when the accounts event applies
        // them.
        fill_symbols(e.positions, s.instruments);
        s.positions = std::move(e.positions);
        return true;
    }

    bool operator()(event::Instruments&& e) {
        s.instruments.reserve_more(e.instruments.size());
        for (auto& inst : e.instruments) {
            // Logged before the merge, which is handed the instrument as an rvalue.
            line().text("INSTRUMENT sym=").debug(inst.symbol).text(" additionalFields=").debug(inst.additional_fields);
            s.instruments.merge(std::move(inst));
        }
        return true;
    }

    bool operator()(event::PriceUpdate&& e) {
        const PriceQuote& q = e.quote;
        line()
            .text("PRICE_UPDATE symbol=")
            .text(q.symbol)
            .text(" bid=")
            .debug(q.bid)
            .text(" ask=")
            .debug(q.ask)
            .text(" last=")
            .debug(q.last);
        // Quotes may be partial, so only the fields present overwrite the stored ones. With bid 10
        // and ask 11 stored, an update carrying only last 10.5 leaves both and sets last.
        auto [it, created] = s.prices.try_emplace(q.symbol);
        PriceQuote& stored = it->second;
        if (created) stored.symbol = q.symbol;
        if (q.bid) stored.bid = q.bid;
        if (q.ask) stored.ask = q.ask;
        if (q.last) stored.last = q.last;
        if (q.timestamp) stored.timestamp = q.timestamp;
        return true;
    }

    bool operator()(event::ShortLocateDestinations&& e) {
        line().text("SHORT_LOCATE_DESTINATIONS: ").debug(e.destinations);
        s.short_locate_destinations = std::move(e.destinations);
        return false;  // the page gets the list through its own event
    }

    bool operator()(event::ShortLocateUpdate&& e) {
        ShortLocateRequest& r = e.request;
        line()
            .text("SHORT_LOCATE_UPDATE: id=")
            .text(r.id)
            .text(" symbol=")
            .text(r.symbol)
            .text(" status=")
            .text(short_locate_status_name(r.status));
        s.short_locate_requests.merge(std::move(r));
        return true;
    }

    // Attaches the reason to every order that matches, by code or by symbol. The code may equal
    // either the order code or the order id; a symbol alone matches only orders whose status is
    // already "REJECTED", so working orders in the same instrument are left alone.
    bool operator()(event::OrderRejection&& e) {
        line()
            .text("ORDER_REJECTION: code=")
            .text(e.order_code)
            .text(" symbol=")
            .text(e.symbol)
            .text(" reason=")
            .text(e.reason);
        bool any = false;
        for (std::size_t i = 0; i < s.orders.size(); ++i) {
            const Order& o = s.orders[i];
            // The emptiness tests keep a blank code or symbol in the event from matching orders
            // whose own field is blank.
            bool by_code = !e.order_code.empty() && (o.order_code == e.order_code || o.order_id == e.order_code);
            bool by_symbol = !e.symbol.empty() && o.instrument == e.symbol && o.status == "REJECTED";
            if (by_code || by_symbol) {
                // The order is copied, changed and put back at its index instead of being edited
                // in place; o is not used after the replace.
                auto rejected = std::make_shared<Order>(o);
                rejected->reject_reason = e.reason;
                s.orders.replace(i, std::move(rejected));
                any = true;
            }
        }
        return any;
    }

    bool operator()(event::DefaultRoutes&& e) {
        line().text("DEFAULT_ROUTES: ").debug(e.routes);
        s.default_routes = std::move(e.routes);
        return false;
    }

    bool operator()(event::UserSettings&& e) {
        // Logs only the number of keys, not the settings themselves.
        line().text("USER_SETTINGS: ").count(e.settings.size()).text(" keys");
        s.user_settings = std::move(e.settings);
        return false;
    }

    bool operator()(event::Heartbeat&&) { return false; }
};

}  // namespace

// The debug switch is read once per event, so all lines of one event agree. The event is passed on
// as an rvalue, which lets handlers move its lists into the state.
bool AppState::apply_update(BrokerEvent event) { return std::visit(Apply{*this, debug_enabled()}, std::move(event)); }

}  // namespace qmx
