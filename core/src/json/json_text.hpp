// The strict reader of JSON text: nlohmann's parser under one builder of
// ours, which reads "-0" as a float zero with its sign, refuses nesting at
// the depth limit and says where in the text reading stopped.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/core_error.hpp"

namespace qmx {

// Nesting this deep in JSON text is refused.
inline constexpr int JSON_DEPTH_LIMIT = 128;

// Every error of the readers below is CoreError::Json with the reason and
// " at line L column C" for where reading stopped. The whole text must be
// one JSON value, white space around it allowed.

// The text as an untyped value; a repeated key keeps its last value.
Result<nlohmann::json> parse_json_text(std::string_view text);

// Tells parse_checked_json where the records sit in a document. A role is a
// small number; 0 means "not a record" and is passed down unchanged.
class RecordLayout {
public:
    virtual ~RecordLayout() = default;
    // Role of the document's top value.
    virtual int root_role() const = 0;
    // Role of a member (key) or element (index) of a value of role parent.
    virtual int member_role(int parent, std::string_view key) const = 0;
    virtual int element_role(int parent, size_t index) const = 0;
    // True when key is one of the fields of the record of this role.
    virtual bool is_field(int role, std::string_view key) const = 0;
};

// As parse_json_text, except that a key that a record defines may not be
// given twice in that record's object.
Result<nlohmann::json> parse_checked_json(std::string_view text, const RecordLayout& layout);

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

// The outermost value split into members, so a reader of records straight
// from text can refuse a repeated field and say where it stopped.
Result<RecordText> parse_record_text(std::string_view text);

// " at line L column C" for a byte offset into text.
std::string text_position(std::string_view text, size_t offset);

}  // namespace qmx
