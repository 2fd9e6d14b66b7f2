#include "model/page_json.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/sole_holder.hpp"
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

void write_value(JsonWriter& w, const std::string& v) { w.string(v); }
void write_value(JsonWriter& w, double v) { w.number(v); }
void write_value(JsonWriter& w, int64_t v) { w.integer(v); }
void write_value(JsonWriter& w, ShortLocateStatus v) { w.string(short_locate_status_wire(v)); }
void write_value(JsonWriter& w, const std::optional<std::string>& v) { w.opt_string(v); }
void write_value(JsonWriter& w, const std::optional<double>& v) { w.opt_number(v); }
void write_value(JsonWriter& w, const std::optional<int64_t>& v) { w.opt_integer(v); }
void write_value(JsonWriter& w, const std::optional<int32_t>& v) { w.opt_integer(v); }
void write_value(JsonWriter& w, const std::optional<bool>& v) { w.opt_boolean(v); }
void write_value(JsonWriter& w, const std::optional<nlohmann::json>& v) { w.opt_json(v); }

void write_value(JsonWriter& w, const std::optional<TextMap>& v) {
    if (v)
        write_text_map(w, *v);
    else
        w.null();
}

void write_value(JsonWriter& w, const std::optional<std::vector<std::string>>& v) {
    if (v)
        write_text_list(w, *v);
    else
        w.null();
}

template <class R>
void write_value(JsonWriter& w, const std::optional<R>& v) {
    if (v)
        write_record(w, *v);
    else
        w.null();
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

template <class List, class F>
void write_list(JsonWriter& w, const List& list, F write_one) {
    w.begin_array();
    for (const auto& x : list) write_one(w, x);
    w.end_array();
}

}  // namespace

void write_account(JsonWriter& w, const Account& a) { write_record(w, a); }

void write_order(JsonWriter& w, const Order& o) { write_record(w, o); }

void write_short_locate_request(JsonWriter& w, const ShortLocateRequest& r) { write_record(w, r); }

namespace {

// The members before the prices, in the four parts an encoder keeps apart:
// the accounts and metrics, then each large list. `list` writes a list.
enum class Part { Accounts, Positions, Orders, Instruments };
constexpr Part PARTS[] = {Part::Accounts, Part::Positions, Part::Orders, Part::Instruments};

template <class Lists>
void write_part(JsonWriter& w, const AppState& s, Part part, Lists&& list) {
    switch (part) {
        case Part::Accounts:
            w.field("current_account");
            if (s.current_account)
                write_account(w, *s.current_account);
            else
                w.null();
            w.field("accounts");
            write_list(w, s.accounts, write_account);
            w.field("metrics");
            write_value(w, s.metrics);
            return;
        case Part::Positions: w.field("positions"); return list(w, s.positions);
        case Part::Orders: w.field("orders"); return list(w, s.orders);
        case Part::Instruments: w.field("instruments"); return list(w, s.instruments);
    }
}

// The prices' value and the members after it, closing the picture.
template <class Lists>
void write_prices_on(JsonWriter& w, const AppState& s, Lists&& list) {
    w.begin_object();
    for (const auto& [symbol, quote] : s.prices) {
        w.key(symbol);
        write_record(w, quote);
    }
    w.end_object();
    w.field("connected").boolean(s.connected);
    w.field("status").string(s.status);
    w.field("short_locate_requests");
    list(w, s.short_locate_requests);
    w.end_object();
}

template <class Lists>
void write_picture(JsonWriter& w, const AppState& s, Lists&& list) {
    w.begin_object();
    for (Part part : PARTS) write_part(w, s, part, list);
    w.field("prices");
    write_prices_on(w, s, list);
}

struct WriteList {
    void operator()(JsonWriter& w, const std::vector<Position>& l) const { write_list(w, l, write_record<Position>); }
    void operator()(JsonWriter& w, const OrderList& l) const { write_list(w, l, write_order); }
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

}  // namespace

void write_app_state(JsonWriter& w, const AppState& s) { write_picture(w, s, WriteList{}); }

// The head ends where the prices' value goes.
constexpr std::string_view BEFORE_PRICES = ",\"prices\":";
// What write_part writes of the orders before the first one.
constexpr std::string_view ORDERS_PART_START = ",\"orders\":[";

PictureEncoder::PictureEncoder(std::string before, std::string after)
    : before_(std::move(before)), after_(std::move(after)) {
    for (auto& part : head_parts_) part = std::make_shared<std::string>();
}

std::string& PictureEncoder::own_part(std::size_t part, std::size_t keep) {
    auto& text = head_parts_[part];
    if (sole_holder(text)) {
        text->resize(keep);
    } else {
        auto fresh = std::make_shared<std::string>();
        fresh->reserve(text->size());
        fresh->append(*text, 0, keep);
        text = std::move(fresh);
    }
    return *text;
}

void PictureEncoder::update(const AppState& s) {
    bool changed = false;
    auto encode = [&](Part part) {
        scratch_.assign(part == Part::Accounts ? "" : ",");
        JsonWriter w(scratch_);
        write_part(w, s, part, WriteList{});
    };
    // The new text takes the part's place; the old one is the next scratch.
    auto put = [&](Part part) {
        own_part(static_cast<std::size_t>(part), 0).swap(scratch_);
        changed = true;
    };
    // The accounts and metrics are small: encoded again and compared as text.
    encode(Part::Accounts);
    if (*head_parts_[0] != scratch_) put(Part::Accounts);
    if (!positions_seen_ || !same_text(*positions_seen_, s.positions)) {
        encode(Part::Positions);
        put(Part::Positions);
        positions_seen_ = s.positions;
    }
    changed |= update_orders(s.orders);
    if (instruments_seen_ != s.instruments.revision()) {
        encode(Part::Instruments);
        put(Part::Instruments);
        instruments_seen_ = s.instruments.revision();
    }
    if (changed) ++head_version_;
}

bool PictureEncoder::update_orders(const OrderList& orders) {
    const bool first = !orders_seen_;
    if (first) orders_seen_.emplace();
    const OrderList& seen = *orders_seen_;
    // Where the text first differs from the last one: an order changed or
    // added at that place, or the list ends there.
    std::size_t first_change = first ? 0 : std::min(seen.size(), orders.size());
    if (!first && seen.size() == orders.size()) first_change = SIZE_MAX;
    // Walked side by side, so an order added to a book shifts the rest
    // without costing their texts. The texts are changed in place: from i
    // on, order_texts_ holds the texts of seen[j] on.
    std::size_t j = 0;
    for (std::size_t i = 0; i < orders.size(); ++i) {
        // A run of entries both lists have at the same places keeps its texts.
        if (i == j) {
            if (const std::size_t shared = orders.shared_run(seen, i); shared > 0) {
                i += shared - 1;
                j += shared;
                continue;
            }
        }
        const auto& entry = orders.entry(i);
        const bool inserted = j < seen.size() && seen.entry(j) != entry && i + 1 < orders.size() &&
                              seen.entry(j) == orders.entry(i + 1);
        if (j < seen.size() && !inserted && (seen.entry(j) == entry || same_text(seen[j], orders[i]))) {
            if (j != i) first_change = std::min(first_change, i);
            ++j;
            continue;
        }
        first_change = std::min(first_change, i);
        if (inserted || j >= seen.size()) {
            order_texts_.insert(order_texts_.begin() + static_cast<std::ptrdiff_t>(i), serialize_order(orders[i]));
        } else {
            order_texts_[i] = serialize_order(orders[i]);
            ++j;
        }
    }
    order_texts_.resize(orders.size());
    orders_seen_ = orders;
    if (first_change == SIZE_MAX) return false;
    // The text before the first change stays; the rest is written again,
    // which for a book (new orders and changes come last) is short.
    // Kept: the orders before the change and the commas between them.
    std::size_t keep = ORDERS_PART_START.size();
    for (std::size_t i = 0; i < first_change; ++i) keep += order_texts_[i].size() + (i > 0 ? 1 : 0);
    std::string& part = own_part(static_cast<std::size_t>(Part::Orders), first ? 0 : keep);
    if (first) part.assign(ORDERS_PART_START);
    for (std::size_t i = first_change; i < order_texts_.size(); ++i) {
        if (i > 0) part.push_back(',');
        part.append(order_texts_[i]);
    }
    part.push_back(']');
    return true;
}

void PictureEncoder::write_tail(JsonWriter& w, const AppState& s) {
    write_prices_on(w, s, [this](JsonWriter& out, const ShortLocateList& locates) {
        if (short_locates_seen_ != locates.revision()) {
            short_locates_text_.clear();
            JsonWriter inner(short_locates_text_);
            WriteList{}(inner, locates);
            short_locates_seen_ = locates.revision();
        }
        out.raw(short_locates_text_);
    });
}

void PictureEncoder::write(JsonWriter& w, const AppState& s) {
    update(s);
    w.begin_object();
    // Appended past the writer, which still stands right after the brace:
    // where the prices' value that follows the head needs no comma either.
    append_head(w.out());
    write_tail(w, s);
}

PictureText PictureEncoder::take(const AppState& s) {
    update(s);
    head_held_ = taken_version_ == head_version_;
    taken_version_ = head_version_;
    std::string start = std::exchange(ahead_, std::string());
    std::vector<PictureText::Kept> kept;
    std::string end;
    if (start.empty() || ahead_version_ != head_version_) {
        start.assign(before_).push_back('{');
        kept.assign(head_parts_.begin(), head_parts_.end());
        end.reserve(BEFORE_PRICES.size() + tail_bytes_ + tail_bytes_ / 2 + 4096);
        end.append(BEFORE_PRICES);
    }
    // After a head copied ahead, the tail goes on in its room.
    std::string& tail = kept.empty() ? start : end;
    const std::size_t head_end = tail.size();
    JsonWriter w(tail);  // a new writer stands where a value goes: the prices'
    write_tail(w, s);
    tail.append(after_);
    tail_bytes_ = tail.size() - head_end;
    return PictureText(std::move(start), std::move(kept), std::move(end));
}

void PictureEncoder::write_ahead() {
    if (head_version_ == 0 || (!ahead_.empty() && ahead_version_ == head_version_)) return;
    // A head that changed in the last picture (orders coming in) will likely
    // change again: copied ahead, it would be copied twice.
    if (!head_held_) return;
    start_text(ahead_);
    ahead_version_ = head_version_;
}

void PictureEncoder::start_text(std::string& out) const {
    out.clear();
    // Room for the tail as well: growing the text later would copy the head.
    std::size_t head = BEFORE_PRICES.size();
    for (const auto& part : head_parts_) head += part->size();
    out.reserve(before_.size() + 1 + head + tail_bytes_ + tail_bytes_ / 2 + 4096);
    out.append(before_).append(1, '{');
    append_head(out);
}

void PictureEncoder::append_head(std::string& out) const {
    for (const auto& part : head_parts_) out.append(*part);
    out.append(BEFORE_PRICES);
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
