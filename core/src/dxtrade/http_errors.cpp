#include "dxtrade/http_errors.hpp"

namespace qmx {

CoreError http_status_error(HttpFailure failure) {
    if (!failure.answer) return CoreError::http(std::move(failure.transport_error));
    const HttpAnswer& a = *failure.answer;
    return CoreError::http("HTTP " + std::to_string(a.status) + " from " + a.url + ": " + a.text().value_or(""));
}

}  // namespace qmx
