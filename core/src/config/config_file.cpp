// Where config.toml lives, and loading and saving it.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <tuple>

#include "base/try_assign.hpp"
#include "base/utf8.hpp"
#include "config/config.hpp"
#include "config/config_toml.hpp"
#include "config/file_io.hpp"

namespace qmx {

// Any value but Ibkr gives "dxtrade". The two texts are the ones broker_type_from_text accepts, so
// both named types survive the trip to text and back.
std::string_view broker_type_text(BrokerType t) { return t == BrokerType::Ibkr ? "ibkr" : "dxtrade"; }

// The match is exact and case-sensitive: "IBKR" gives nullopt, and the caller decides what an
// unknown text means.
std::optional<BrokerType> broker_type_from_text(std::string_view text) {
    if (text == "dxtrade") return BrokerType::Dxtrade;
    if (text == "ibkr") return BrokerType::Ibkr;
    return std::nullopt;
}

// A variable holding bytes that are not UTF-8 counts as unset, so the lookup moves on to the next
// one. The text is copied because a later change to the environment may invalidate what getenv
// returned.
static std::optional<std::string> utf8_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

// APPDATA wins when set (as on the desktop it came from, and in tests); then
// the XDG rule for the user's config folder.
static std::optional<std::filesystem::path> settings_root() {
    if (auto appdata = utf8_env("APPDATA")) return std::filesystem::path(*appdata);
    // A relative value is passed over rather than resolved against the working directory:
    // XDG_CONFIG_HOME=conf with HOME=/home/u gives /home/u/.config.
    if (auto xdg = utf8_env("XDG_CONFIG_HOME"); xdg && std::filesystem::path(*xdg).is_absolute())
        return std::filesystem::path(*xdg);
    if (auto home = utf8_env("HOME"); home && std::filesystem::path(*home).is_absolute())
        return std::filesystem::path(*home) / ".config";
    return std::nullopt;
}

Result<std::filesystem::path> config_path() {
    auto root = settings_root();
    if (!root) return fail(CoreError::config("Cannot determine APPDATA directory"));
    return *root / "quillmex" / "config.toml";
}

Result<Config> load_config() {
    std::filesystem::path path;
    QMX_TRY_ASSIGN(path, config_path());
    return load_config(path);
}

Result<Config> load_config(const std::filesystem::path& path) {
    const std::string shown = path.string();
    struct stat st {};
    // Checked ahead of the read so that an absent file gets the hint about the example instead of
    // a bare read error.
    if (::stat(path.c_str(), &st) != 0)
        return fail(CoreError::config("Config file not found: " + shown + ". Copy config.example.toml to " + shown));
    auto read = read_judged_file(path, MAX_SETTINGS_FILE_BYTES);
    if (!read) return fail(CoreError::config("Failed to read " + shown + ": " + read.error()));
    if (!is_valid_utf8(read->content))
        return fail(CoreError::config("Failed to read " + shown + ": stream did not contain valid UTF-8"));
    auto config = parse_config_toml(read->content);
    if (!config) return fail(CoreError::config("Failed to parse " + shown + ": " + config.error()));
    config->source = std::move(read->judged);
    return std::move(*config);
}

// source is left out of the comparison, so settings loaded from a file equal the ones that were
// saved to it.
bool Config::operator==(const Config& other) const {
    return std::tie(broker, account, tui, hotkeys, theme) ==
           std::tie(other.broker, other.account, other.tui, other.hotkeys, other.theme);
}

// An empty path stands for the default place from config_path().
Result<void> Config::save(const std::filesystem::path& given) const {
    std::filesystem::path path = given;
    if (path.empty()) {
        QMX_TRY_ASSIGN(path, config_path());
    }
    // A bare file name has an empty parent path, and then there is no folder to create.
    if (auto folder = path.parent_path(); !folder.empty()) {
        if (auto made = create_private_folders(folder); !made)
            return fail(
                CoreError::config("Failed to create config directory " + folder.string() + ": " + made.error()));
    }
    // The whole text is rendered before the file is touched, so settings that cannot be serialized
    // leave an existing file as it was.
    auto text = render_config_toml(*this);
    if (!text) return fail(CoreError::config("Failed to serialize config: " + text.error()));
    if (auto written = replace_file_atomically(path, *text); !written)
        return fail(CoreError::config("Failed to write " + path.string() + ": " + written.error()));
    return {};
}

}  // namespace qmx
