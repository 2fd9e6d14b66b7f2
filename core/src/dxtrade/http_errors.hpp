// How a refused or failed REST request becomes a CoreError.
#pragma once

#include "dxtrade/http_client.hpp"
#include "model/core_error.hpp"

namespace qmx {

// Status failure: "HTTP {status} from {url}: {body}"; transport failure: the client's text.
CoreError http_status_error(HttpFailure failure);

}  // namespace qmx
