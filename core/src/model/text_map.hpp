// The hash maps keyed by text that records and events carry.
#pragma once

#include <string>
#include <unordered_map>

namespace qmx {

using TextMap = std::unordered_map<std::string, std::string>;

// account id -> instrument type (such as "STOCK") -> route name
using RouteMap = std::unordered_map<std::string, TextMap>;

}  // namespace qmx
