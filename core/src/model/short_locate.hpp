// A request to borrow shares for a short sale, and the offer received for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qmx {

enum class ShortLocateStatus { Pending, Quoted, Accepted, Declined, Expired, Failed };

// "Pending" ... "Failed", as debug and log lines print it.
std::string_view short_locate_status_name(ShortLocateStatus s);
// "PENDING" ... "FAILED", as the page receives it.
std::string_view short_locate_status_wire(ShortLocateStatus s);

struct ShortLocateQuote {
    int64_t available_quantity = 0;
    double rate_per_share = 0;
    double total_cost = 0;
    std::string expires_at;

    bool operator==(const ShortLocateQuote&) const = default;
};

struct ShortLocateRequest {
    std::string id;  // a request with the same id replaces the stored one
    std::string symbol;
    int64_t requested_quantity = 0;
    std::string destination;
    ShortLocateStatus status = ShortLocateStatus::Pending;
    std::optional<ShortLocateQuote> quote;
    std::string created_at;

    bool operator==(const ShortLocateRequest&) const = default;
};

}  // namespace qmx
