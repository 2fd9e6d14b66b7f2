// gzip compression for the fake server's scripted answers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qmx::fake {

// A complete gzip member (RFC 1952) holding `data`.
std::string gzip_compress(std::string_view data);
// The same for `piece` repeated `times` times, never held whole: an answer
// that decodes to far more than it takes on the wire.
std::string gzip_compress_repeated(std::string_view piece, std::uint64_t times);

}  // namespace qmx::fake
