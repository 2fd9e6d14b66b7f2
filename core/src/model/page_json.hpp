// The page's JSON form of the account state and its records: compact, every
// listed key always written in declared order, absent values as null.
//
// The words the encoder's comments use:
//   picture  the account state as one JSON object, as the page receives it
//   head     the picture's members before the prices' value
//   tail     the prices' value and the members after it, new in every picture
//   part     one of the head's four texts: accounts, positions, orders, instruments
//   piece    one string a PictureText is written in: its start, each kept part, its end
//   run      entries two order lists share at the same places (shared_run)
//   kept     text held from an earlier picture, its source unchanged since
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/json_writer.hpp"
#include "model/account.hpp"
#include "model/app_state.hpp"
#include "model/order.hpp"
#include "model/picture_text.hpp"
#include "model/short_locate.hpp"

namespace qmx {

// Append one object to `out`.
void serialize_app_state(const AppState& state, std::string& out);
void serialize_order(const Order& order, std::string& out);
void serialize_account(const Account& account, std::string& out);
void serialize_short_locate_request(const ShortLocateRequest& request, std::string& out);

std::string serialize_app_state(const AppState& state);
std::string serialize_order(const Order& order);
std::string serialize_account(const Account& account);
std::string serialize_short_locate_request(const ShortLocateRequest& request);

// The same objects as values inside a larger document.
void write_app_state(JsonWriter& w, const AppState& state);
void write_order(JsonWriter& w, const Order& order);
void write_account(JsonWriter& w, const Account& account);
void write_short_locate_request(JsonWriter& w, const ShortLocateRequest& request);

// Writes what write_app_state writes, keeping the text of the members before
// the prices (the large lists among them) from one picture to the next: a
// picture in which only prices changed costs the encoding of the prices. One
// per publisher, used by one thread at a time. Measured by
// BM_Serialize_Large_KeptLists beside BM_Serialize_Large and by
// BM_Serialize_Instruments60000_KeptLists_WrittenAhead (model_bench), and by
// BM_LoneQuoteAfterInstruments60000 (pump_publish_bench).
class PictureEncoder {
public:
    // Each text `take` answers is the picture between `before` and `after`.
    explicit PictureEncoder(std::string before = {}, std::string after = {});

    void write(JsonWriter& w, const AppState& state);
    // A new text: `before`, the picture of `state`, `after`. Its large parts
    // are the encoder's own, shared: a part a text still holds is written
    // anew, never changed under it.
    PictureText take(const AppState& state);
    // Copies the start of the next text, up to the prices, into a new text
    // ahead of time; the next take after a picture in which only what follows
    // the head changed (prices, locates) then writes that alone. A no-op
    // when it is already there, or when the last take's head was a new one.
    void write_ahead();

private:
    void update(const AppState& state);  // brings the head up to date
    // The part's text cut to `keep` bytes, to write on: a new one when a
    // text taken before still holds it.
    std::string& own_part(std::size_t part, std::size_t keep);
    bool update_orders(const OrderList& orders);  // true when the orders part changed
    void write_tail(JsonWriter& w, const AppState& state);
    void start_text(std::string& out) const;
    void append_head(std::string& out) const;

    std::string before_, after_;
    // The picture's members before the prices' value (the head), in four
    // parts: accounts and metrics, positions, orders, instruments. Never null.
    std::array<std::shared_ptr<std::string>, 4> head_parts_;
    std::uint64_t head_version_ = 0;  // changes with the head; 0 before the first picture
    // What each large part was made from: a plain list's content, a keyed list's revision.
    std::optional<std::vector<Position>> positions_seen_;
    // The orders part is made of one text per order: an order that is the
    // same entry as before (or the same on the page) keeps its text.
    std::optional<OrderList> orders_seen_;
    std::vector<std::string> order_texts_;
    std::optional<std::uint64_t> instruments_seen_;
    std::optional<std::uint64_t> short_locates_seen_;
    std::string short_locates_text_;
    // before_, `{` and the head of version ahead_version_; or empty.
    std::string ahead_;
    std::uint64_t ahead_version_ = 0;
    std::uint64_t taken_version_ = 0;  // the head version of the last take
    bool head_held_ = false;           // the last take's head was the one before it
    std::size_t tail_bytes_ = 0;       // what the last take wrote after the head
    std::string scratch_;
};

}  // namespace qmx
