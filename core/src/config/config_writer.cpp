// Writing a Config as config.toml: top-level values, then [broker],
// [account], [tui] and one [[hotkeys]] table per binding; optional keys only
// when set; the legacy login keys never.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/utf8.hpp"
#include "config/base_url.hpp"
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

    void optional_text(std::string_view key, const std::optional<std::string>& value, std::string_view table) {
        if (value) text(key, *value, table);
    }

    void integer(std::string_view key, std::int64_t value) {
        char buf[32];
        auto r = std::to_chars(buf, buf + sizeof buf, value);
        line(key, std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
    }

    void boolean(std::string_view key, bool value) { line(key, value ? "true" : "false"); }

    void number(std::string_view key, const std::optional<double>& value) {
        if (value) line(key, toml_float(*value));
    }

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
    static std::string qualified(std::string_view table, std::string_view key) {
        return table.empty() ? std::string(key) : std::string(table) + "." + std::string(key);
    }

    std::string text_;
    std::string error_;
};

}  // namespace

std::expected<std::string, std::string> render_config_toml(const Config& c) {
    TomlDocument doc;
    if (c.hotkeys.empty()) doc.line("hotkeys", "[]");
    if (auto refusal = c.theme ? theme_name_refusal(*c.theme) : std::nullopt)
        doc.fail("invalid value for key `theme`: " + *refusal);
    else
        doc.optional_text("theme", c.theme, "");

    doc.header("[broker]");
    doc.line("broker_type", toml_string(broker_type_text(c.broker.broker_type)));
    if (auto refusal = base_url_refusal(c.broker.base_url, BaseUrlUse::Setting))
        doc.fail(*refusal);
    else
        doc.text("base_url", c.broker.base_url, "broker");
    doc.optional_text("gateway_address", c.broker.gateway_address, "broker");
    if (c.broker.client_id) doc.integer("client_id", *c.broker.client_id);

    doc.header("[account]");
    doc.optional_text("id", c.account.id, "account");
    doc.boolean("allow_live", c.account.allow_live);

    doc.header("[tui]");
    constexpr auto toml_max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (c.tui.refresh_ms > toml_max)
        doc.fail("out-of-range value for key `tui.refresh_ms`: TOML integers end at 9223372036854775807");
    else
        doc.integer("refresh_ms", static_cast<std::int64_t>(c.tui.refresh_ms));
    doc.optional_text("debug_log", c.tui.debug_log, "tui");

    for (const auto& h : c.hotkeys) {
        doc.header("[[hotkeys]]");
        doc.text("key", h.key, "hotkeys");
        doc.text("action", h.action, "hotkeys");
        doc.number("quantity", h.quantity);
        doc.number("price_offset", h.price_offset);
    }
    return std::move(doc).finish();
}

}  // namespace qmx
