// How a refused or failed REST request becomes a CoreError.
#pragma once

#include <string_view>

#include "base/core_error.hpp"
#include "dxtrade/http_client.hpp"

namespace qmx {

// Status failure: "HTTP {status} from {url}: {start of the body}"; a redirect
// that was not followed: "HTTP {status} from {url}: the session may have
// expired"; transport failure: the client's text.
CoreError http_status_error(HttpFailure failure);

// A request that changes something at the broker, for the error that says
// its outcome is unknown: "{what} outcome unknown: {why}; check {where}".
struct BrokerChange {
    std::string_view what;
    std::string_view where;
};
inline constexpr BrokerChange ORDER_CHANGE{"Order", "the orders table"};
inline constexpr BrokerChange CANCEL_CHANGE{"Cancel", "the orders table"};
inline constexpr BrokerChange CLOSE_CHANGE{"Close position", "the positions table"};
inline constexpr BrokerChange SWITCH_CHANGE{"Account switch", "the selected account"};
inline constexpr BrokerChange LOCATE_CHANGE{"Short locate", "the short locates"};

// The outcome-unknown text of a failure whose outcome is unknown.
std::string outcome_unknown_text(const HttpFailure& failure, const BrokerChange& change);
// Its reason alone, "outcome unknown: {why}; check {where}", for an error
// text of its own; otherwise the failure text of describe().
std::string failure_reason(const HttpFailure& failure, std::string_view requested_url, std::string_view where);

// http_status_error, or the outcome-unknown error when the request went out
// and no answer came.
CoreError change_error(HttpFailure failure, const BrokerChange& change);

}  // namespace qmx
