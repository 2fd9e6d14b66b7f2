#include "json/json_text.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/counting_iterator.hpp"
#include "base/number_text.hpp"
#include "base/utf8.hpp"

namespace qmx {

namespace {

using json = nlohmann::json;

// Builds the value from the parser's events like nlohmann's own DOM builder
// (a repeated key keeps the later value), with three additions: "-0" is the
// float -0.0, nesting at the depth limit fails, and every failure keeps the
// offset where it happened. In members mode the outermost container is kept
// as its members in text order; with a layout, a record's field may not
// repeat.
class Builder {
public:
    enum class Mode { Value, Members };

    Builder(std::string_view text, Mode mode, const RecordLayout* layout)
        : begin_(text.data()), cursor_(text.data()), members_mode_(mode == Mode::Members), layout_(layout) {
        if (members_mode_) record_.emplace();  // a deque allocates even when empty
    }

    const char** cursor() { return &cursor_; }

    bool null() { return scalar(json(nullptr)); }
    bool boolean(bool v) { return scalar(json(v)); }
    bool number_integer(json::number_integer_t v) {
        // The lexer hands "-0" over as the integer 0; every reader of ours
        // holds it as a float zero with its sign.
        if (v == 0 && written_as_minus_zero()) return number(json(-0.0));
        return number(json(v));
    }
    bool number_unsigned(json::number_unsigned_t v) { return number(json(v)); }
    bool number_float(json::number_float_t v, const std::string&) { return number(json(v)); }
    bool string(std::string& v) { return scalar(json(std::move(v))); }
    bool binary(json::binary_t& v) { return scalar(json::binary(std::move(v))); }

    bool start_object(std::size_t) { return open(RecordText::Shape::Object, json::value_t::object); }
    bool start_array(std::size_t) { return open(RecordText::Shape::Array, json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& k) {
        Frame& f = frames_.back();
        if (f.role != 0) {
            if (layout_->is_field(f.role, k)) {
                for (const auto& seen : f.seen_fields)
                    if (seen == k) return fail("duplicate field `" + k + "`", offset());
                f.seen_fields.push_back(k);
            }
            key_ = k;  // only a record's members get roles by key
        }
        if (f.value == nullptr) {
            record_->members.push_back(TextMember{std::move(k), json(), offset(), 0});
        } else {
            slot_ = &(*f.value)[k];
        }
        return true;
    }

    template <class Exception>
    bool parse_error(std::size_t position, const std::string&, const Exception& ex) {
        // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..."
        // We keep the reason and say where ourselves; the reason may quote
        // the offending bytes, which need not be UTF-8.
        std::string_view what = ex.what();
        if (what.starts_with("[json.exception."))
            if (auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
        if (what.starts_with("parse error"))
            if (auto colon = what.find(": "); colon != std::string_view::npos) what.remove_prefix(colon + 2);
        bool ascii = std::all_of(what.begin(), what.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        return fail(ascii ? std::string(what) : sanitize_utf8(what), position);
    }

    std::optional<std::string>& error() { return error_; }
    size_t error_offset() const { return error_offset_; }
    RecordText& record() { return *record_; }
    json& root() { return root_; }

private:
    // An open container. value is null for the outermost one in members
    // mode, whose members go to record_.
    struct Frame {
        json* value = nullptr;
        bool is_object = false;
        int role = 0;
        size_t next_index = 0;
        std::vector<std::string> seen_fields;  // record fields met so far
    };

    size_t offset() const { return static_cast<size_t>(cursor_ - begin_); }
    bool at_members() const { return !frames_.empty() && frames_.back().value == nullptr; }

    bool fail(std::string what, size_t at) {
        if (!error_) {
            error_ = std::move(what);
            error_offset_ = at;
        }
        return false;
    }

    json* put(json v) {
        if (frames_.empty()) {
            if (!members_mode_) {
                root_ = std::move(v);
                return &root_;
            }
            record_->shape = RecordText::Shape::Other;
            record_->value = std::move(v);
            record_->end = offset();
            return &record_->value;
        }
        Frame& parent = frames_.back();
        if (!parent.is_object) ++parent.next_index;
        if (parent.value == nullptr) {
            if (!parent.is_object) record_->members.emplace_back();
            TextMember& m = record_->members.back();
            m.value = std::move(v);
            m.value_end = offset();
            return &m.value;
        }
        if (!parent.is_object) {
            parent.value->push_back(std::move(v));
            return &parent.value->back();
        }
        *slot_ = std::move(v);
        return slot_;
    }

    bool scalar(json v) {
        put(std::move(v));
        return true;
    }

    bool written_as_minus_zero() const {
        const char* end = cursor_;
        if (end != begin_ && (end[-1] < '0' || end[-1] > '9')) --end;  // see number
        return end - begin_ >= 2 && end[-1] == '0' && end[-2] == '-';
    }

    // The lexer reads one character past a number (unless the text ends
    // there); a number always ends in a digit, so that character is not one.
    bool number(json v) {
        bool overread = cursor_ != begin_ && (cursor_[-1] < '0' || cursor_[-1] > '9');
        if (overread) --cursor_;
        put(std::move(v));
        if (overread) ++cursor_;
        return true;
    }

    int role_of_next_value() const {
        if (layout_ == nullptr) return 0;
        if (frames_.empty()) return layout_->root_role();
        const Frame& parent = frames_.back();
        if (parent.role == 0) return 0;
        if (parent.is_object) return layout_->member_role(parent.role, key_);
        return layout_->element_role(parent.role, parent.next_index);
    }

    bool open(RecordText::Shape shape, json::value_t kind) {
        if (frames_.size() + 1 >= static_cast<size_t>(JSON_DEPTH_LIMIT))
            return fail("recursion limit exceeded", offset());
        int role = role_of_next_value();
        json* value = nullptr;
        if (members_mode_ && frames_.empty()) {
            record_->shape = shape;
        } else {
            value = put(json(kind));
        }
        frames_.push_back(Frame{value, kind == json::value_t::object, role, 0, {}});
        return true;
    }

    bool close() {
        bool outermost_members = frames_.back().value == nullptr;
        frames_.pop_back();
        if (outermost_members) record_->end = offset();
        if (at_members()) record_->members.back().value_end = offset();
        return true;
    }

    const char* begin_;
    const char* cursor_;  // how far the parser has read
    bool members_mode_;
    const RecordLayout* layout_;
    std::vector<Frame> frames_;
    json* slot_ = nullptr;  // where the next object member goes
    std::string key_;       // the key of a record's member being read
    json root_;
    std::optional<RecordText> record_;  // members mode
    std::optional<std::string> error_;
    size_t error_offset_ = 0;
};

template <class Done>
auto run(std::string_view text, Builder::Mode mode, const RecordLayout* layout, Done done)
    -> decltype(done(std::declval<Builder&>())) {
    Builder b(text, mode, layout);
    CountingIterator first(text.data(), b.cursor());
    CountingIterator last(text.data() + text.size(), nullptr);
    bool ok = false;
    try {
        ok = json::sax_parse(first, last, &b);
    } catch (const std::exception& e) {  // the builder's allocations
        return fail(CoreError::json(e.what()));
    }
    if (!ok || b.error()) {
        std::string what = b.error() ? std::move(*b.error()) : "invalid JSON";
        what += text_position(text, b.error_offset());
        return fail(CoreError::json(std::move(what)));
    }
    return done(b);
}

}  // namespace

std::string text_position(std::string_view text, size_t offset) {
    std::string_view before = text.substr(0, std::min(offset, text.size()));
    size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
    size_t line_start = before.rfind('\n');
    size_t column = line_start == std::string_view::npos ? before.size() : before.size() - line_start - 1;
    return " at line " + decimal_text(line) + " column " + decimal_text(column);
}

Result<nlohmann::json> parse_json_text(std::string_view text) {
    return run(text, Builder::Mode::Value, nullptr,
               [](Builder& b) -> Result<nlohmann::json> { return std::move(b.root()); });
}

Result<nlohmann::json> parse_checked_json(std::string_view text, const RecordLayout& layout) {
    return run(text, Builder::Mode::Value, &layout,
               [](Builder& b) -> Result<nlohmann::json> { return std::move(b.root()); });
}

Result<RecordText> parse_record_text(std::string_view text) {
    return run(text, Builder::Mode::Members, nullptr,
               [](Builder& b) -> Result<RecordText> { return std::move(b.record()); });
}

}  // namespace qmx
