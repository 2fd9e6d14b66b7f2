// The debug forms of values used in log lines: texts quoted, optionals as
// Some(..) or None, lists in brackets, maps in braces, records as
// `Name { field: value, ... }` through DebugStruct.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qmx {

void debug_value(std::string& out, std::string_view text);  // quoted, escaped
inline void debug_value(std::string& out, const std::string& text) { debug_value(out, std::string_view(text)); }
void debug_value(std::string& out, double v);  // 100.0, 1e+16, NaN, inf
void debug_value(std::string& out, int64_t v);
void debug_value(std::string& out, int32_t v);
void debug_value(std::string& out, bool v);
template <class T>
void debug_value(std::string& out, const std::optional<T>& v);
template <class T>
void debug_value(std::string& out, const std::vector<T>& list);
template <class V>
void debug_value(std::string& out, const std::unordered_map<std::string, V>& map);

// A text between double quotes as it is, for the lines that write their texts
// unescaped.
void append_quoted_as_is(std::string& out, std::string_view text);

// v as Some(..) around the form `inner(out, *v)` writes, or None: the one
// place that tagged form is written, also for lines whose inner form is not
// the debug form (a bare number, an unescaped text).
template <class T, class Inner>
void debug_optional(std::string& out, const std::optional<T>& v, Inner&& inner) {
    if (!v) {
        out.append("None");
        return;
    }
    out.append("Some(");
    inner(out, *v);
    out.push_back(')');
}

template <class T, class Inner>
std::string debug_optional(const std::optional<T>& v, Inner&& inner) {
    std::string s;
    debug_optional(s, v, inner);
    return s;
}

template <class T>
void debug_value(std::string& out, const std::optional<T>& v) {
    debug_optional(out, v, [](std::string& o, const T& x) { debug_value(o, x); });
}

// `[a, b]`: the form of every list.
template <class List>
void debug_list(std::string& out, const List& list) {
    out.push_back('[');
    for (size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out.append(", ");
        debug_value(out, list[i]);
    }
    out.push_back(']');
}

template <class T>
void debug_value(std::string& out, const std::vector<T>& list) {
    debug_list(out, list);
}

template <class V>
void debug_value(std::string& out, const std::unordered_map<std::string, V>& map) {
    out.push_back('{');
    bool first = true;
    for (const auto& [k, v] : map) {
        if (!first) out.append(", ");
        first = false;
        debug_value(out, k);
        out.append(": ");
        debug_value(out, v);
    }
    out.push_back('}');
}

template <class T>
std::string debug_text(const T& v) {
    std::string s;
    debug_value(s, v);
    return s;
}

// Writes `Name { a: .., b: .. }` field by field.
class DebugStruct {
public:
    DebugStruct(std::string& out, std::string_view name) : out_(out) {
        out_.append(name);
        out_.append(" { ");
    }
    template <class T>
    DebugStruct& field(std::string_view name, const T& v) {
        if (!first_) out_.append(", ");
        first_ = false;
        out_.append(name);
        out_.append(": ");
        debug_value(out_, v);
        return *this;
    }
    void finish() { out_.append(" }"); }

private:
    std::string& out_;
    bool first_ = true;
};

}  // namespace qmx
