// How much decoded answer body each kind of request takes in. A server, or an
// encoding stacked on itself, must not grow the process without bound: past
// its limit a transfer ends and its error names the limit.
#pragma once

#include <cstddef>
#include <string>

namespace qmx {

inline constexpr std::size_t MIB = 1024 * 1024;

// The login page: HTML with its inline scripts.
inline constexpr std::size_t LOGIN_PAGE_LIMIT = 8 * MIB;
// The login answer and every other REST answer: small JSON texts.
inline constexpr std::size_t JSON_ANSWER_LIMIT = 4 * MIB;
// The order history answer may list a whole day of orders.
inline constexpr std::size_t ORDER_HISTORY_LIMIT = 64 * MIB;

// "4 MiB", or "{n} bytes" for a limit that is no whole number of MiB.
inline std::string limit_text(std::size_t limit) {
    if (limit >= MIB && limit % MIB == 0) return std::to_string(limit / MIB) + " MiB";
    return std::to_string(limit) + " bytes";
}

}  // namespace qmx
