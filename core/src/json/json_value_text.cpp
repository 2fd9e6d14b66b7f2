/*
 * Turns an untyped value into text; strings keep their quotes only inside arrays or objects.
 */
#include "json/json_value_text.hpp"

#include "json/json_writer.hpp"

namespace qmx {

std::string json_value_to_string(const nlohmann::json& v) {
    if (v.is_null()) return {};
    if (v.is_string()) return v.get<std::string>();
    return compact_json(v);
}

}  // namespace qmx
