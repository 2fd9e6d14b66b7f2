// Instants the brokers send as milliseconds since the Unix epoch, written as
// the ISO-8601 text the records carry.
#pragma once

#include <cstdint>
#include <string>

namespace qmx {

// Milliseconds since the Unix epoch as "%Y-%m-%dT%H:%M:%SZ" (UTC); empty for
// a negative value that is not a whole second, or a year beyond ±262143.
std::string format_epoch_millis(int64_t ms);

}  // namespace qmx
