#include "model/page_json.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <type_traits>

#include "model/record_fields.hpp"

namespace qmx {

namespace {

void write_text_list(JsonWriter& w, const std::vector<std::string>& list) {
    w.begin_array();
    for (const auto& s : list) w.string(s);
    w.end_array();
}

void write_text_map(JsonWriter& w, const TextMap& map) {
    w.begin_object();
    for (const auto& [k, v] : map) w.key(k).string(v);
    w.end_object();
}

// ---- records with a field table: every field on the page in table order ----

template <class R>
void write_record(JsonWriter& w, const R& r);

void write_value(JsonWriter& w, const std::optional<std::string>& v) { w.opt_string(v); }
void write_value(JsonWriter& w, const std::optional<double>& v) { w.opt_number(v); }
void write_value(JsonWriter& w, const std::optional<int64_t>& v) { w.opt_integer(v); }
void write_value(JsonWriter& w, const std::optional<int32_t>& v) { w.opt_integer(v); }
void write_value(JsonWriter& w, const std::optional<bool>& v) { w.opt_boolean(v); }
void write_value(JsonWriter& w, const std::optional<nlohmann::json>& v) { w.opt_json(v); }

void write_value(JsonWriter& w, const std::optional<TextMap>& v) {
    if (v) write_text_map(w, *v);
    else w.null();
}

template <class R>
void write_value(JsonWriter& w, const std::optional<R>& v) {
    if (v) write_record(w, *v);
    else w.null();
}

template <class R>
void write_value(JsonWriter& w, const std::optional<std::vector<R>>& v) {
    if (!v) {
        w.null();
        return;
    }
    w.begin_array();
    for (const auto& x : *v) write_record(w, x);
    w.end_array();
}

template <class R>
void write_record(JsonWriter& w, const R& r) {
    w.begin_object();
    for_each_field<R>([&](const auto& f) {
        if (f.on_page == OnPage::No) return;
        w.field(f.key);
        write_value(w, f.of(r));
    });
    w.end_object();
}

void write_price_quote(JsonWriter& w, const PriceQuote& q) {
    w.begin_object();
    w.field("symbol").string(q.symbol);
    w.field("bid").opt_number(q.bid);
    w.field("ask").opt_number(q.ask);
    w.field("last").opt_number(q.last);
    w.field("timestamp").opt_integer(q.timestamp);
    w.end_object();
}

void write_short_locate_quote(JsonWriter& w, const ShortLocateQuote& q) {
    w.begin_object();
    w.field("availableQuantity").integer(q.available_quantity);
    w.field("ratePerShare").number(q.rate_per_share);
    w.field("totalCost").number(q.total_cost);
    w.field("expiresAt").string(q.expires_at);
    w.end_object();
}

template <class T, class F>
void write_list(JsonWriter& w, const std::vector<T>& list, F write_one) {
    w.begin_array();
    for (const auto& x : list) write_one(w, x);
    w.end_array();
}

}  // namespace

void write_account(JsonWriter& w, const Account& a) {
    w.begin_object();
    w.field("id").string(a.id);
    w.field("accountCode").opt_string(a.account_code);
    w.field("paperMoney").opt_boolean(a.paper_money);
    w.field("cashType").opt_string(a.cash_type);
    w.field("tradeAssetTypes");
    if (a.trade_asset_types) write_text_list(w, *a.trade_asset_types);
    else w.null();
    w.field("currency").opt_string(a.currency);
    w.end_object();
}

void write_order(JsonWriter& w, const Order& o) { write_record(w, o); }

void write_short_locate_request(JsonWriter& w, const ShortLocateRequest& r) {
    w.begin_object();
    w.field("id").string(r.id);
    w.field("symbol").string(r.symbol);
    w.field("requestedQuantity").integer(r.requested_quantity);
    w.field("destination").string(r.destination);
    w.field("status").string(short_locate_status_wire(r.status));
    w.field("quote");
    if (r.quote) write_short_locate_quote(w, *r.quote);
    else w.null();
    w.field("createdAt").string(r.created_at);
    w.end_object();
}

namespace {

// The picture's members in order; `list` writes each of the four lists.
template <class Lists>
void write_picture(JsonWriter& w, const AppState& s, Lists&& list) {
    w.begin_object();
    w.field("current_account");
    if (s.current_account) write_account(w, *s.current_account);
    else w.null();
    w.field("accounts");
    write_list(w, s.accounts, write_account);
    w.field("metrics");
    write_value(w, s.metrics);
    w.field("positions");
    list(w, s.positions);
    w.field("orders");
    list(w, s.orders);
    w.field("instruments");
    list(w, s.instruments);
    w.field("prices").begin_object();
    for (const auto& [symbol, quote] : s.prices) {
        w.key(symbol);
        write_price_quote(w, quote);
    }
    w.end_object();
    w.field("connected").boolean(s.connected);
    w.field("status").string(s.status);
    w.field("short_locate_requests");
    list(w, s.short_locate_requests);
    w.end_object();
}

struct WriteList {
    void operator()(JsonWriter& w, const std::vector<Position>& l) const { write_list(w, l, write_record<Position>); }
    void operator()(JsonWriter& w, const std::vector<Order>& l) const { write_list(w, l, write_order); }
    void operator()(JsonWriter& w, const InstrumentList& l) const {
        write_list(w, l.items(), write_record<Instrument>);
    }
    void operator()(JsonWriter& w, const ShortLocateList& l) const {
        write_list(w, l.items(), write_short_locate_request);
    }
};

// ---- equal as the page's text: stricter than ==, which holds 0.0 equal to
// -0.0 and a JSON 1 equal to 1.0, each of which is written otherwise ----

bool same_text(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }
bool same_text(const std::string& a, const std::string& b) { return a == b; }
bool same_text(bool a, bool b) { return a == b; }
bool same_text(std::int64_t a, std::int64_t b) { return a == b; }

bool same_text(const nlohmann::json& a, const nlohmann::json& b) {
    if (a.type() != b.type()) return false;
    if (a.is_number_float()) return same_text(a.get<double>(), b.get<double>());
    if (a.is_structured()) {
        if (a.size() != b.size()) return false;
        if (a.is_object())
            return std::equal(a.items().begin(), a.items().end(), b.items().begin(), [](const auto& x, const auto& y) {
                return x.key() == y.key() && same_text(x.value(), y.value());
            });
        return std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) { return same_text(x, y); });
    }
    return a == b;
}

template <class T>
bool same_text(const std::optional<T>& a, const std::optional<T>& b);
template <class R>
    requires requires { RecordFields<R>::fields; }
bool same_text(const R& a, const R& b);

template <class T>
bool same_text(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](const T& x, const T& y) { return same_text(x, y); });
}

// A record by the fields its page form has.
template <class R>
    requires requires { RecordFields<R>::fields; }
bool same_text(const R& a, const R& b) {
    bool same = true;
    for_each_field<R>([&](const auto& f) {
        if (same && f.on_page == OnPage::Yes) same = same_text(f.of(a), f.of(b));
    });
    return same;
}

template <class T>
bool same_text(const std::optional<T>& a, const std::optional<T>& b) {
    return a.has_value() == b.has_value() && (!a || same_text(*a, *b));
}

template <class Kept, class L>
void write_kept(JsonWriter& w, Kept& kept, const L& list) {
    bool same;
    if constexpr (requires { list.revision(); }) same = kept.seen == list.revision();
    else same = kept.seen && same_text(*kept.seen, list);
    if (!same) {
        kept.text.clear();
        JsonWriter inner(kept.text);
        WriteList{}(inner, list);
        if constexpr (requires { list.revision(); }) kept.seen = list.revision();
        else kept.seen = list;
    }
    w.raw(kept.text);
}

}  // namespace

void write_app_state(JsonWriter& w, const AppState& s) { write_picture(w, s, WriteList{}); }

void PictureEncoder::write(JsonWriter& w, const AppState& s) {
    write_picture(w, s, [this](JsonWriter& out, const auto& list) {
        using L = std::remove_cvref_t<decltype(list)>;
        if constexpr (std::is_same_v<L, std::vector<Position>>) write_kept(out, positions_, list);
        else if constexpr (std::is_same_v<L, std::vector<Order>>) write_kept(out, orders_, list);
        else if constexpr (std::is_same_v<L, InstrumentList>) write_kept(out, instruments_, list);
        else write_kept(out, short_locates_, list);
    });
}

void serialize_app_state(const AppState& state, std::string& out) {
    JsonWriter w(out);
    write_app_state(w, state);
}
void serialize_order(const Order& order, std::string& out) {
    JsonWriter w(out);
    write_order(w, order);
}
void serialize_account(const Account& account, std::string& out) {
    JsonWriter w(out);
    write_account(w, account);
}
void serialize_short_locate_request(const ShortLocateRequest& request, std::string& out) {
    JsonWriter w(out);
    write_short_locate_request(w, request);
}

std::string serialize_app_state(const AppState& state) {
    std::string s;
    serialize_app_state(state, s);
    return s;
}
std::string serialize_order(const Order& order) {
    std::string s;
    serialize_order(order, s);
    return s;
}
std::string serialize_account(const Account& account) {
    std::string s;
    serialize_account(account, s);
    return s;
}
std::string serialize_short_locate_request(const ShortLocateRequest& request) {
    std::string s;
    serialize_short_locate_request(request, s);
    return s;
}

}  // namespace qmx
