// JsonWriter: a small compact-JSON text writer on std::to_chars, the one way
// the back-end writes JSON for the page and for its own records. It never
// throws on broker text: invalid UTF-8 is written as U+FFFD.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qmx {

// Appends s as a JSON string literal, quotes included.
void append_json_string(std::string& out, std::string_view s);

// An untyped value as compact JSON: object members ascending by key bytes,
// floats as number text, non-finite floats as null.
void append_compact_json(std::string& out, const nlohmann::json& v);
std::string compact_json(const nlohmann::json& v);

// A member name fixed at compile time that needs no escaping; anything else
// does not compile.
class FieldName {
public:
    consteval FieldName(const char* name) : text_(name) {
        while (name[size_] != '\0') {
            auto c = static_cast<unsigned char>(name[size_]);
            if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') throw "field name needs escaping";
            ++size_;
        }
    }
    constexpr std::string_view text() const { return {text_, size_}; }

private:
    const char* text_;
    size_t size_ = 0;
};

class JsonWriter {
public:
    explicit JsonWriter(std::string& out) : out_(out) {}

    JsonWriter& begin_object() {
        separate();
        out_.push_back('{');
        need_comma_ = false;
        return *this;
    }
    JsonWriter& end_object() {
        out_.push_back('}');
        need_comma_ = true;
        return *this;
    }
    JsonWriter& begin_array() {
        separate();
        out_.push_back('[');
        need_comma_ = false;
        return *this;
    }
    JsonWriter& end_array() {
        out_.push_back(']');
        need_comma_ = true;
        return *this;
    }

    // The next value belongs to this key.
    JsonWriter& key(std::string_view k) {
        separate();
        append_json_string(out_, k);
        out_.push_back(':');
        need_comma_ = false;
        return *this;
    }

    // The same for a fixed member name, without the escaping scan.
    JsonWriter& field(FieldName name) {
        separate();
        out_.push_back('"');
        out_.append(name.text());
        out_.append("\":", 2);
        need_comma_ = false;
        return *this;
    }

    JsonWriter& string(std::string_view s) {
        separate();
        append_json_string(out_, s);
        return done();
    }
    JsonWriter& boolean(bool b) {
        separate();
        out_.append(b ? "true" : "false");
        return done();
    }
    JsonWriter& null() {
        separate();
        out_.append("null");
        return done();
    }
    JsonWriter& integer(int64_t v);
    // Non-finite values are written as null.
    JsonWriter& number(double v);
    JsonWriter& json(const nlohmann::json& v) {
        separate();
        append_compact_json(out_, v);
        return done();
    }
    // An already encoded JSON value, written as is.
    JsonWriter& raw(std::string_view json_text) {
        separate();
        out_.append(json_text);
        return done();
    }

    // Absent values are written as null.
    JsonWriter& opt_string(const std::optional<std::string>& v) { return v ? string(*v) : null(); }
    JsonWriter& opt_boolean(const std::optional<bool>& v) { return v ? boolean(*v) : null(); }
    JsonWriter& opt_integer(const std::optional<int64_t>& v) { return v ? integer(*v) : null(); }
    JsonWriter& opt_integer(const std::optional<int32_t>& v) { return v ? integer(*v) : null(); }
    JsonWriter& opt_number(const std::optional<double>& v) { return v ? number(*v) : null(); }
    JsonWriter& opt_json(const std::optional<nlohmann::json>& v) { return v ? json(*v) : null(); }

    std::string& out() { return out_; }

private:
    void separate() {
        if (need_comma_) out_.push_back(',');
    }
    JsonWriter& done() {
        need_comma_ = true;
        return *this;
    }

    std::string& out_;
    bool need_comma_ = false;
};

}  // namespace qmx
