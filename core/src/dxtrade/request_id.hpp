// Client request ids of order and close requests: "gwt-uid-{n}-{tail}" with
// n drawn from 1000..9999 for every id.
#pragma once

#include <string>
#include <string_view>

namespace qmx {

// A random version-4 UUID in its 36-character lower-case form.
std::string random_uuid();
std::string request_id(std::string_view tail);

}  // namespace qmx
