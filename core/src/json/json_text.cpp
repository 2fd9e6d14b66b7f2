#include "json/json_text.hpp"

#include <charconv>
#include <iterator>
#include <optional>
#include <vector>

#include "json/json_text.hpp"
#include "model/counting_iterator.hpp"
#include "model/utf8.hpp"

namespace qmx {

namespace {

using json = nlohmann::json;

// Builds the value like nlohmann's own DOM builder (a repeated key keeps the
// later value), except that in members mode the outermost container is kept
// as a list of members in text order.
class Builder {
public:
    Builder(std::string_view text, bool members_mode)
        : begin_(text.data()), cursor_(text.data()), members_mode_(members_mode) {}

    const char** cursor() { return &cursor_; }

    bool null() { return place(json(nullptr)); }
    bool boolean(bool v) { return place(json(v)); }
    bool number_integer(json::number_integer_t v) {
        // "-0" is a float zero with its sign, as every other reader of ours
        // treats it; the lexer hands it over as the integer 0.
        if (v == 0 && written_as_minus_zero()) return place_number(json(-0.0));
        return place_number(json(v));
    }
    bool number_unsigned(json::number_unsigned_t v) { return place_number(json(v)); }
    bool number_float(json::number_float_t v, const std::string&) { return place_number(json(v)); }
    bool string(std::string& v) { return place(json(std::move(v))); }
    bool binary(json::binary_t& v) { return place(json::binary(std::move(v))); }

    bool start_object(std::size_t) { return open(RecordText::Shape::Object, json::value_t::object); }
    bool start_array(std::size_t) { return open(RecordText::Shape::Array, json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& k) {
        if (at_top()) {
            record_.members.push_back(TextMember{std::move(k), json(), offset(), 0});
        } else {
            slot_ = &(*stack_.back())[k];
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
        fail(sanitize_utf8(what), position);
        return false;
    }

    const std::optional<std::string>& error() const { return error_; }
    size_t error_offset() const { return error_offset_; }
    RecordText& record() { return record_; }
    json& root() { return root_; }

private:
    size_t offset() const { return static_cast<size_t>(cursor_ - begin_); }
    // True while the outermost container of members mode is open and no
    // deeper one.
    bool at_top() const { return members_mode_ && depth_ == 1; }

    void fail(std::string what, size_t at) {
        if (error_) return;
        error_ = std::move(what);
        error_offset_ = at;
    }

    json* put(json v) {
        if (depth_ == 0) {
            if (!members_mode_) {
                root_ = std::move(v);
                return &root_;
            }
            record_.shape = RecordText::Shape::Other;
            record_.value = std::move(v);
            record_.end = offset();
            return &record_.value;
        }
        if (at_top()) {
            if (record_.shape == RecordText::Shape::Array) record_.members.emplace_back();
            TextMember& m = record_.members.back();
            m.value = std::move(v);
            m.value_end = offset();
            return &m.value;
        }
        json* parent = stack_.back();
        if (parent->is_array()) {
            parent->push_back(std::move(v));
            return &parent->back();
        }
        *slot_ = std::move(v);
        return slot_;
    }

    bool place(json v) {
        put(std::move(v));
        return true;
    }

    bool written_as_minus_zero() const {
        const char* end = cursor_;
        if (end != begin_ && (end[-1] < '0' || end[-1] > '9')) --end;  // see place_number
        return end - begin_ >= 2 && end[-1] == '0' && end[-2] == '-';
    }

    // The lexer reads one character past a number (unless the text ends
    // there); a number always ends in a digit, so that character is not one.
    bool place_number(json v) {
        bool overread = cursor_ != begin_ && (cursor_[-1] < '0' || cursor_[-1] > '9');
        if (overread) --cursor_;
        put(std::move(v));
        if (overread) ++cursor_;
        return true;
    }

    bool open(RecordText::Shape shape, json::value_t kind) {
        if (depth_ + 1 >= kJsonDepthLimit) {
            fail("recursion limit exceeded", offset());
            return false;
        }
        if (members_mode_ && depth_ == 0) {
            record_.shape = shape;
        } else {
            stack_.push_back(put(json(kind)));
        }
        ++depth_;
        return true;
    }

    bool close() {
        if (members_mode_ && depth_ == 1) {
            record_.end = offset();
        } else {
            stack_.pop_back();
        }
        --depth_;
        if (at_top()) record_.members.back().value_end = offset();
        return true;
    }

    const char* begin_;
    const char* cursor_;
    bool members_mode_;
    int depth_ = 0;
    std::vector<json*> stack_;  // open containers below the outermost one in members mode
    json* slot_ = nullptr;      // where the next object member goes
    json root_;
    RecordText record_;
    std::optional<std::string> error_;
    size_t error_offset_ = 0;
};

template <class Done>
auto run(std::string_view text, bool members_mode, Done done) -> decltype(done(std::declval<Builder&>())) {
    Builder b(text, members_mode);
    CountingIterator first(text.data(), b.cursor());
    CountingIterator last(text.data() + text.size(), nullptr);
    bool ok = false;
    try {
        ok = json::sax_parse(first, last, &b);
    } catch (const std::exception& e) {  // the builder's allocations
        return fail(CoreError::json(e.what()));
    }
    if (!ok || b.error()) {
        std::string what = b.error() ? *b.error() : "invalid JSON";
        return fail(CoreError::json(what + text_position(text, b.error_offset())));
    }
    return done(b);
}

}  // namespace

std::string text_position(std::string_view text, size_t offset) {
    if (offset > text.size()) offset = text.size();
    size_t line = 1;
    size_t line_start = 0;
    for (size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start);
}

Result<RecordText> parse_record_text(std::string_view text) {
    return run(text, true, [](Builder& b) -> Result<RecordText> { return std::move(b.record()); });
}

Result<nlohmann::json> parse_json_text(std::string_view text) {
    return run(text, false, [](Builder& b) -> Result<nlohmann::json> { return std::move(b.root()); });
}

}  // namespace qmx
