/*
 * Takes a broker login out of the loaded settings, stores it in the credential store, then
 * rewrites the settings file without it.
 */
#include "config/legacy_login.hpp"

#include "base/utf8.hpp"
#include "config/credentials.hpp"

namespace qmx {

std::optional<LegacyLogin> take_legacy_login(Config& config) {
    // Both fields are cleared before either is checked, so a username without a password also
    // leaves the config, though nothing is returned to store.
    auto username = std::exchange(config.broker.username, std::nullopt);
    auto password = std::exchange(config.broker.password, std::nullopt);
    if (!username || !password || username->empty() || password->empty()) return std::nullopt;
    return LegacyLogin{std::move(*username), std::move(*password)};
}

void store_legacy_login(const LegacyLogin& login, const Config& config, const std::filesystem::path& loaded_from,
                        CredentialStore& store) {
    // `config` has already lost the login, so saving after a failed store would erase the copy in
    // the file.
    if (!save_credentials(store, login.username, login.password)) return;
    // A path that is not UTF-8 cannot be handed on as text; the default
    // path stands for it.
    std::filesystem::path target = is_valid_utf8(loaded_from.native()) ? loaded_from : std::filesystem::path();
    (void)config.save(target);
}

void move_legacy_credentials(Config& config, const std::filesystem::path& loaded_from, CredentialStore& store) {
    if (auto login = take_legacy_login(config)) store_legacy_login(*login, config, loaded_from, store);
}

void move_legacy_credentials(Config& config, const std::filesystem::path& loaded_from) {
    move_legacy_credentials(config, loaded_from, *current_credential_store());
}

}  // namespace qmx
