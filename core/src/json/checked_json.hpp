// Parsing JSON text into an untyped value the way a strict record reader
// sees it: nesting at the depth limit is refused, and a key that a record
// defines may not be given twice in that record's object. Elsewhere a
// repeated key keeps its last value.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model/core_error.hpp"

namespace qmx {

// Tells the parser where the records sit in a document. A role is a small
// number; 0 means "not a record" and is passed down unchanged.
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

// The whole text must be one JSON value (white space around it allowed).
// Errors are CoreError::Json with the parser's description.
Result<nlohmann::json> parse_checked_json(std::string_view text, const RecordLayout& layout);

}  // namespace qmx
