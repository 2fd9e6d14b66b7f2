// gzip compression for the fake server's scripted answers.
#pragma once

#include <string>
#include <string_view>

namespace qmx::fake {

// A complete gzip member (RFC 1952) holding `data`.
std::string gzip_compress(std::string_view data);

}  // namespace qmx::fake
