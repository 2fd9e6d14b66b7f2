// A quick reader for ORDERS envelopes in their plain everyday shape, the
// stream's largest frequent message. It gives a message only where reading
// the text the general way (envelope, dispatcher) would give exactly that
// message, filled in the same way; anything else (escapes, non-ASCII text,
// a repeated field, array records, values that fail their field, numbers
// past 64 bits, deep nesting, malformed JSON) is left to the general way.
#pragma once

#include <optional>
#include <string_view>

#include "dxtrade/ws/ws_message.hpp"

namespace qmx {

std::optional<wsmsg::Orders> read_plain_orders_message(std::string_view text);

}  // namespace qmx
