// The settings record kept in config.toml: which broker, which account, the
// tui section, the hotkeys and the page's theme; where the file lives, and
// loading and saving it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core_error.hpp"
#include "config/file_io.hpp"
#include "config/hotkeys.hpp"

namespace qmx {

enum class BrokerType { Dxtrade, Ibkr };

// "dxtrade" or "ibkr", exactly as written in the file.
std::string_view broker_type_text(BrokerType t);
// Only the exact lower-case texts are broker types.
std::optional<BrokerType> broker_type_from_text(std::string_view text);

struct BrokerConfig {
    BrokerType broker_type = BrokerType::Dxtrade;
    std::string base_url;
    std::optional<std::string> gateway_address;  // "host:port" of TWS / IB Gateway
    std::optional<std::int32_t> client_id;
    // Read from files of older versions only; moved to the credential store at
    // start-up and never written.
    std::optional<std::string> username;
    std::optional<std::string> password;

    bool operator==(const BrokerConfig&) const = default;
};

struct AccountConfig {
    std::optional<std::string> id;
    bool allow_live = false;

    bool operator==(const AccountConfig&) const = default;
};

inline constexpr std::uint64_t DEFAULT_REFRESH_MS = 100;

// Read, defaulted and written back; nothing acts on it.
struct TuiConfig {
    std::uint64_t refresh_ms = DEFAULT_REFRESH_MS;
    std::optional<std::string> debug_log;

    bool operator==(const TuiConfig&) const = default;
};

struct Config {
    BrokerConfig broker;
    AccountConfig account;
    TuiConfig tui;
    std::vector<HotkeyBinding> hotkeys = default_hotkeys();
    std::optional<std::string> theme;

    // Not a setting and never written: the file these were read from or last
    // written to, as judged then. None for settings that came from neither.
    std::optional<JudgedFile> source;

    // Read from, or last written to, a file another user could change.
    bool distrusted() const { return source && source->distrust; }

    // Writes the settings to `path`, or to config_path() when it is empty,
    // replacing the file whole (a crash mid-save leaves the old file).
    Result<void> save(const std::filesystem::path& path = {}) const;

    // Settings are equal when they set the same; where they came from is no part of that.
    bool operator==(const Config& other) const;
};

// The settings file: $APPDATA/quillmex/config.toml when APPDATA is set,
// else the XDG config folder's quillmex/config.toml. Touches no file.
Result<std::filesystem::path> config_path();

// A settings file larger than this fails to load unread.
inline constexpr std::size_t MAX_SETTINGS_FILE_BYTES = std::size_t{1} << 20;

// Reads and checks the file at config_path(), or at `path`. Only a regular
// file of at most MAX_SETTINGS_FILE_BYTES is read, and never waited on. The
// settings carry the file they were read from, judged on what was read.
Result<Config> load_config();
Result<Config> load_config(const std::filesystem::path& path);

}  // namespace qmx
