// config.toml as text: the reader with its defaults and checks, and the
// writer of the exact layout the program saves.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"

namespace qmx {

// The settings in a TOML document, or the reason it does not hold them
// (settings_text_refusal, syntax error, missing required key, wrong type, a
// theme name past MAX_THEME_NAME_BYTES), naming the key or line at fault.
std::expected<Config, std::string> parse_config_toml(std::string_view text);

// Keys, tables and arrays nested deeper than this are refused before the
// TOML reader sees them. What the program writes nests 3 deep.
inline constexpr std::size_t MAX_SETTINGS_NESTING = 16;

// The page's themes are short words: a longer name is neither read nor written.
inline constexpr std::size_t MAX_THEME_NAME_BYTES = 256;

// Why `theme` is no theme name (longer than MAX_THEME_NAME_BYTES), or none.
std::optional<std::string> theme_name_refusal(std::string_view theme);

// The reason a text nests past `limit` levels (dotted-key parts, table
// headers, arrays and inline tables counted together), or none. One pass,
// no recursion; it counts the levels the reader would make.
std::optional<std::string> settings_nesting_beyond(std::string_view text, std::size_t limit);

// Why a settings text is refused before its settings are read: more than
// MAX_SETTINGS_FILE_BYTES, or nested past MAX_SETTINGS_NESTING. The writer
// holds its own text to it, so no save writes what the next load refuses.
std::optional<std::string> settings_text_refusal(std::string_view text);

// The document Config::save writes; fails for a refresh_ms beyond the TOML
// integer range, a base URL the settings may not hold (base_url.hpp), a text
// that is not UTF-8, a theme name past MAX_THEME_NAME_BYTES or a document
// settings_text_refusal refuses.
std::expected<std::string, std::string> render_config_toml(const Config& config);

// A TOML float in plain decimal notation, shortest round-trip form, ".0" on
// whole numbers; inf, -inf and nan for the rest. Magnitudes that would need
// more than 100 digits keep the exponent ("1e+300"). Locale-independent.
std::string toml_float(double v);

// A TOML basic string, quotes included.
std::string toml_string(std::string_view text);

}  // namespace qmx
