// The few POSIX socket steps the TWS client needs, each bounded in time.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/core_error.hpp"

namespace qmx::tws {

// "host:port" or "[v6]:port" into its parts; an error text names the fault.
Result<std::pair<std::string, std::string>> split_address(std::string_view address);

// Resolves the address and tries each result in turn within the time-out.
// The connected socket is blocking, with TCP_NODELAY set. Errors carry the
// system's text ("Connection refused").
Result<int> connect_tcp(std::string_view address, std::chrono::milliseconds timeout);

// Writes all bytes (MSG_NOSIGNAL); false with errno set on failure.
bool send_all(int fd, std::string_view bytes);

// Waits until fd is readable: 1 readable, 0 time-out, -1 error.
int wait_readable(int fd, std::chrono::milliseconds timeout);

std::string system_error_text(int err);

}  // namespace qmx::tws
