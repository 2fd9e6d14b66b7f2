#include "json/checked_json.hpp"

#include <iterator>
#include <string>
#include <vector>

#include "json/json_text.hpp"
#include "model/counting_iterator.hpp"

namespace qmx {
namespace {

using Json = nlohmann::json;
using DomBuilder = nlohmann::detail::json_sax_dom_parser<Json>;

// The library's DOM builder with two checks added. sax_parse calls the
// handler through its static type, so these members hide the builder's.
class CheckedBuilder : public DomBuilder {
public:
    CheckedBuilder(Json& root, const RecordLayout& layout, std::string_view text)
        : DomBuilder(root, false), layout_(layout), begin_(text.data()), cursor_(text.data()) {}

    const char** cursor() { return &cursor_; }

    bool null() { return enter_scalar() && DomBuilder::null(); }
    bool boolean(bool v) { return enter_scalar() && DomBuilder::boolean(v); }
    bool number_integer(number_integer_t v) {
        // "-0" is a float zero with its sign, as the model's readers hold it;
        // the lexer hands it over as the integer 0.
        if (v == 0 && written_as_minus_zero()) return enter_scalar() && DomBuilder::number_float(-0.0, "-0");
        return enter_scalar() && DomBuilder::number_integer(v);
    }
    bool number_unsigned(number_unsigned_t v) { return enter_scalar() && DomBuilder::number_unsigned(v); }
    bool number_float(number_float_t v, const string_t& s) { return enter_scalar() && DomBuilder::number_float(v, s); }
    bool string(string_t& v) { return enter_scalar() && DomBuilder::string(v); }
    bool binary(binary_t& v) { return enter_scalar() && DomBuilder::binary(v); }

    bool start_object(std::size_t len) { return enter_container(true) && DomBuilder::start_object(len); }
    bool start_array(std::size_t len) { return enter_container(false) && DomBuilder::start_array(len); }
    bool end_object() { frames_.pop_back(); return DomBuilder::end_object(); }
    bool end_array() { frames_.pop_back(); return DomBuilder::end_array(); }

    bool key(string_t& k) {
        Frame& f = frames_.back();
        if (f.role != 0 && layout_.is_field(f.role, k)) {
            for (const auto& seen : f.seen_fields) {
                if (seen == k) return refuse("duplicate field `" + k + "`");
            }
            f.seen_fields.push_back(k);
        }
        // Only a record's members are given roles by key.
        if (f.role != 0) key_ = k;
        return DomBuilder::key(k);
    }

    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& ex) {
        std::string what = ex.what();
        // Drop the library's "[json.exception.parse_error.101] " tag.
        auto tag_end = what.find("] ");
        error_ = tag_end == std::string::npos ? what : what.substr(tag_end + 2);
        return false;
    }

    const std::string& error() const { return error_; }

private:
    struct Frame {
        int role = 0;
        bool is_object = false;
        size_t next_index = 0;
        std::vector<std::string> seen_fields;  // record fields met so far
    };

    int role_of_next_value() {
        if (frames_.empty()) return layout_.root_role();
        Frame& parent = frames_.back();
        if (parent.role == 0) return 0;
        if (parent.is_object) return layout_.member_role(parent.role, key_);
        return layout_.element_role(parent.role, parent.next_index++);
    }

    bool enter_scalar() {
        if (!frames_.empty() && !frames_.back().is_object) frames_.back().next_index++;
        return true;
    }

    bool enter_container(bool is_object) {
        if (frames_.size() + 1 >= static_cast<size_t>(kJsonDepthLimit)) return refuse("recursion limit exceeded");
        int role = role_of_next_value();
        frames_.push_back(Frame{role, is_object, 0, {}});
        return true;
    }

    // The lexer has read one character past the number unless the text ended
    // there; a number ends in a digit, so that character is not one.
    bool written_as_minus_zero() const {
        const char* end = cursor_;
        if (end != begin_ && (end[-1] < '0' || end[-1] > '9')) --end;
        return end - begin_ >= 2 && end[-1] == '0' && end[-2] == '-';
    }

    bool refuse(std::string text) {
        error_ = std::move(text);
        return false;
    }

    const RecordLayout& layout_;
    std::vector<Frame> frames_;
    const char* begin_;
    const char* cursor_;  // how far the parser has read
    std::string key_;     // the key of the member being read
    std::string error_;
};

}  // namespace

Result<nlohmann::json> parse_checked_json(std::string_view text, const RecordLayout& layout) {
    Json root;
    CheckedBuilder builder(root, layout, text);
    CountingIterator first(text.data(), builder.cursor());
    CountingIterator last(text.data() + text.size(), nullptr);
    bool ok = Json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true);
    if (!ok || builder.is_errored()) {
        return fail(CoreError::json(builder.error().empty() ? "invalid JSON" : builder.error()));
    }
    return root;
}

}  // namespace qmx
