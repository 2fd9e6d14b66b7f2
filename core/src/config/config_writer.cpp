// Writing a Config as config.toml by the settings' field tables: top-level
// values, then [broker], [account], [tui] and one [[hotkeys]] table per
// binding; optional keys only when set; rows saved never (the legacy login)
// not at all.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "base/number_text.hpp"
#include "base/utf8.hpp"
#include "config/config_fields.hpp"
#include "config/config_toml.hpp"

namespace qmx {

namespace {
constexpr long MAX_PLAIN_FLOAT_DIGITS = 100;
}

std::string toml_float(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    // The shortest round-trip digits come from to_chars; lay them out without
    // an exponent, which TOML readers take as a float either way.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
    std::string out;
    if (s.front() == '-') {
        out += '-';
        s.remove_prefix(1);
    }
    auto e = s.find('e');
    std::string digits;
    for (char c : s.substr(0, e))
        if (c != '.') digits += c;
    std::string_view exp_text = s.substr(e + 1);
    bool exp_negative = exp_text.front() == '-';
    if (exp_text.front() == '-' || exp_text.front() == '+') exp_text.remove_prefix(1);
    int exp = 0;
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);
    if (exp_negative) exp = -exp;

    long point = exp + 1;  // digits before the decimal point
    auto size = static_cast<long>(digits.size());
    // Readers cap the digits of a float (toml++ at 128); beyond that the
    // exponent form is the only one that reads back.
    long plain_digits = point <= 0 ? size - point + 1 : std::max(point, size);
    if (plain_digits > MAX_PLAIN_FLOAT_DIGITS) return std::string(buf, r.ptr);
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= size) {
        out += digits;
        out.append(static_cast<std::size_t>(point - size), '0');
        out += ".0";
    } else {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out += '.';
        out.append(digits, static_cast<std::size_t>(point));
    }
    return out;
}

std::string toml_string(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\u00";
                    out += HEX[c >> 4];
                    out += HEX[c & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

namespace {

// A key as the reasons name it: `tui.refresh_ms`.
std::string qualified(std::string_view table, std::string_view key) {
    return table.empty() ? std::string(key) : std::string(table) + "." + std::string(key);
}

class TomlDocument {
public:
    void header(std::string_view name) {
        if (!text_.empty()) text_ += '\n';
        text_ += name;
        text_ += '\n';
    }

    void text(std::string_view key, std::string_view value, std::string_view table) {
        if (!is_valid_utf8(value) && error_.empty())
            error_ = "the text of key `" + qualified(table, key) + "` is not valid UTF-8";
        line(key, toml_string(value));
    }

    void integer(std::string_view key, std::int64_t value) {
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf, value);
        line(key, std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
    }

    void boolean(std::string_view key, bool value) { line(key, value ? "true" : "false"); }

    void number(std::string_view key, double value) { line(key, toml_float(value)); }

    void line(std::string_view key, std::string_view value) {
        text_ += key;
        text_ += " = ";
        text_ += value;
        text_ += '\n';
    }

    void fail(std::string reason) {
        if (error_.empty()) error_ = std::move(reason);
    }

    std::expected<std::string, std::string> finish() && {
        // What the next load would refuse is not written.
        if (error_.empty())
            if (auto refusal = settings_text_refusal(text_)) error_ = std::move(*refusal);
        if (!error_.empty()) return std::unexpected(std::move(error_));
        return std::move(text_);
    }

private:
    std::string text_;
    std::string error_;
};

template <class T>
const T* given(const T& v) {
    return &v;
}
template <class T>
const T* given(const std::optional<T>& v) {
    return v ? &*v : nullptr;
}

// The line of row f of r, in `table`; nothing for an unset optional member.
template <class F>
void write_value(TomlDocument& doc, const F& f, const typename F::Record& r, std::string_view table) {
    const auto* v = given(F::of(r));
    if (!v) return;
    if constexpr (F::kind == SettingKind::Text) {
        if (auto refusal = f.refusal ? f.refusal(*v) : std::nullopt)
            doc.fail(f.wording == RefusalWording::AsItIs
                         ? std::move(*refusal)
                         : "invalid value for key `" + qualified(table, f.key) + "`: " + *refusal);
        else
            doc.text(f.key, *v, table);
    } else if constexpr (F::kind == SettingKind::BrokerName) {
        doc.text(f.key, broker_type_text(*v), table);
    } else if constexpr (F::kind == SettingKind::Flag) {
        doc.boolean(f.key, *v);
    } else if constexpr (F::kind == SettingKind::Integer) {
        constexpr auto toml_max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        if constexpr (std::is_unsigned_v<std::remove_cvref_t<decltype(*v)>>)
            if (*v > toml_max)
                return doc.fail("out-of-range value for key `" + qualified(table, f.key) + "`: TOML integers end at " +
                                decimal_text(toml_max));
        doc.integer(f.key, static_cast<std::int64_t>(*v));
    } else {
        static_assert(F::kind == SettingKind::Number);
        doc.number(f.key, *v);
    }
}

constexpr bool is_table(SettingKind k) { return k == SettingKind::Section || k == SettingKind::SectionList; }

// A table's values, then its sections under headers of their own: TOML
// takes no plain value after a header. An empty list is the value `[]`, so
// a load does not give the list's defaults back.
template <class R>
void write_table(TomlDocument& doc, const R& r, std::string_view table) {
    for_each_setting<R>([&](const auto& f) {
        using F = std::remove_cvref_t<decltype(f)>;
        if (f.saved == Saved::Never) return;
        if constexpr (F::kind == SettingKind::SectionList) {
            if (F::of(r).empty()) doc.line(f.key, "[]");
        } else if constexpr (!is_table(F::kind)) {
            write_value(doc, f, r, table);
        }
    });
    for_each_setting<R>([&](const auto& f) {
        using F = std::remove_cvref_t<decltype(f)>;
        if (f.saved == Saved::Never) return;
        const std::string path = qualified(table, f.key);
        if constexpr (F::kind == SettingKind::Section) {
            doc.header("[" + path + "]");
            write_table(doc, F::of(r), path);
        } else if constexpr (F::kind == SettingKind::SectionList) {
            for (const auto& e : F::of(r)) {
                doc.header("[[" + path + "]]");
                write_table(doc, e, path);
            }
        }
    });
}

}  // namespace

std::expected<std::string, std::string> render_config_toml(const Config& c) {
    TomlDocument doc;
    write_table(doc, c, "");
    return std::move(doc).finish();
}

}  // namespace qmx
