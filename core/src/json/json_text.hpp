// Reading JSON text through nlohmann's SAX interface, with a nesting limit
// and byte offsets, so readers of records straight from text can refuse a
// repeated field and say where reading stopped.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model/core_error.hpp"

namespace qmx {

// Nesting this deep in JSON text is refused.
inline constexpr int kJsonDepthLimit = 128;

// Parses JSON text into an untyped value (repeated keys: the last wins),
// refusing nesting at the depth limit.
Result<nlohmann::json> parse_json_text(std::string_view text);

// One member of the outermost object (or element of the outermost array) of
// a text, in text order; repeated keys are all kept.
struct TextMember {
    std::string key;
    nlohmann::json value;
    size_t key_end = 0;    // offset just after the key
    size_t value_end = 0;  // offset just after the value
};

struct RecordText {
    enum class Shape { Object, Array, Other };
    Shape shape = Shape::Other;
    std::deque<TextMember> members;  // Object and Array
    nlohmann::json value;            // Other
    size_t end = 0;                  // offset just after the whole value
};

// The outermost value split into members. Syntax errors and nesting at the
// depth limit fail with their position.
Result<RecordText> parse_record_text(std::string_view text);

// " at line L column C" for a byte offset into text.
std::string text_position(std::string_view text, size_t offset);

}  // namespace qmx
