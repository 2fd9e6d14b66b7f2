// Readers of what the DXtrade server answers over REST, each taking the
// answer's text and giving the parsed result or the error the operation
// answers. The broker's operations read their answers through these only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/core_error.hpp"
#include "dxtrade/http_errors.hpp"
#include "model/instrument.hpp"
#include "model/symbol_match.hpp"

namespace qmx {

// The login page: its CSRF token (the content of the first `name="csrf"`
// tag's `content="..."`), empty when there is none.
std::string read_login_page(std::string_view page);

// The login answer: success only when /loginInfoTO/successful is true.
// Not JSON: CoreError::Io "Failed to read JSON: ..."; anything else:
// CoreError::Login "Login failed: " and the answer printed with two-blank
// indentation, cut to its start when long.
Result<void> read_login_answer(std::string_view body);

// The symbol search answer {"root":{"suggests":[...]}}, in the server's order.
Result<std::vector<SymbolMatch>> read_search_answer(std::string_view body);

// The instrument information answer: one instrument.
Result<Instrument> read_instrument_answer(std::string_view body);

// The answer to a request that changed something at the broker (order,
// cancel, close, account switch) is the API's, whatever its body says,
// unless it is a page (Content-Type text/html, or a body that starts with
// "<" after blanks) that is neither JSON nor empty: something other than the
// API answered, and what became of the request is unknown: "{what} outcome
// unknown: the server's answer is not JSON: {start of it}; check {where}".
Result<void> check_change_answer(const HttpAnswer& answer, const BrokerChange& change);

// The order pre-check answer: the log line it gives.
std::string read_pre_check_answer(std::string_view body);

}  // namespace qmx
