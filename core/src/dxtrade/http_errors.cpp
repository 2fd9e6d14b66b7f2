/*
 * Turns an HttpFailure into error text by first asking whether the outcome is known, then whether
 * an answer arrived. The unknown-outcome wording is built in one helper, so the texts with and
 * without the change's name agree.
 */
#include "dxtrade/http_errors.hpp"

#include "dxtrade/log_text.hpp"

namespace qmx {

CoreError http_status_error(HttpFailure failure) {
    if (!failure.answer) return CoreError::http(std::move(failure.transport_error));
    const HttpAnswer& a = *failure.answer;
    std::string head = "HTTP " + std::to_string(a.status) + " from " + a.url + ": ";
    // A redirect's body is left out.
    if (failure.is_redirect()) return CoreError::http(head + "the session may have expired");
    // A body that could not be read whole is quoted as empty text.
    return CoreError::http(head + quoted_answer(a.text().value_or("")));
}

namespace {

std::string unknown_reason(const HttpFailure& failure, std::string_view where) {
    return "outcome unknown: " + failure.transport_error + "; check " + std::string(where);
}

}  // namespace

std::string outcome_unknown_text(const HttpFailure& failure, const BrokerChange& change) {
    return std::string(change.what) + " " + unknown_reason(failure, change.where);
}

std::string failure_reason(const HttpFailure& failure, std::string_view requested_url, std::string_view where) {
    return failure.outcome_unknown ? unknown_reason(failure, where) : failure.describe(requested_url);
}

CoreError change_error(HttpFailure failure, const BrokerChange& change) {
    // Tested first, because http_status_error would give only the transport text, without where to
    // check.
    if (failure.outcome_unknown) return CoreError::http(outcome_unknown_text(failure, change));
    return http_status_error(std::move(failure));
}

}  // namespace qmx
