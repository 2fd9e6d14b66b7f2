// A quick reader for the stream's most frequent message: a QUOTE envelope in
// its plain everyday shape. It gives a message only where reading the text
// the general way (envelope, dispatcher) would give exactly that message;
// anything else (escapes, non-ASCII text, other keys, repeated keys, array
// records, malformed JSON) is left to the general way.
#pragma once

#include <optional>
#include <string_view>

#include "dxtrade/ws/ws_message.hpp"

namespace qmx {

std::optional<wsmsg::Quote> read_plain_quote_message(std::string_view text);

}  // namespace qmx
