// The page's JSON form of the account state and its records: compact, every
// listed key always written in declared order, absent values as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json_writer.hpp"
#include "model/account.hpp"
#include "model/app_state.hpp"
#include "model/order.hpp"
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

// Writes what write_app_state writes, keeping the text of the large lists
// from one picture to the next: a picture in which only prices changed costs
// the encoding of the prices. One per publisher, used by one thread at a time.
class PictureEncoder {
public:
    void write(JsonWriter& w, const AppState& state);
    // The size of the kept texts: most of the next picture.
    std::size_t kept_bytes() const {
        return positions_.text.size() + orders_.text.size() + instruments_.text.size() + short_locates_.text.size();
    }

private:
    // A list's text and what it was made from: a plain list's content, a
    // keyed list's revision.
    template <class Seen>
    struct Kept {
        std::optional<Seen> seen;
        std::string text;
    };
    Kept<std::vector<Position>> positions_;
    Kept<std::vector<Order>> orders_;
    Kept<std::uint64_t> instruments_;
    Kept<std::uint64_t> short_locates_;
};

}  // namespace qmx
