// Moving a broker login that older versions kept in config.toml into the
// credential store, done once right after the settings are loaded.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "config/config.hpp"
#include "config/credential_store.hpp"

namespace qmx {

struct LegacyLogin {
    std::string username;
    std::string password;
};

// Takes username and password out of `config` whatever they hold; the login
// when both were present and non-empty, else nothing is left to move.
std::optional<LegacyLogin> take_legacy_login(Config& config);

// Stores the login and, only if that worked, rewrites the file at
// `loaded_from` from `config`, which holds no login any more. Failures are
// dropped: the keys then stay in the file and the move is tried again at the
// next start.
void store_legacy_login(const LegacyLogin& login, const Config& config, const std::filesystem::path& loaded_from,
                        CredentialStore& store);

// Both steps at once.
void move_legacy_credentials(Config& config, const std::filesystem::path& loaded_from);
void move_legacy_credentials(Config& config, const std::filesystem::path& loaded_from, CredentialStore& store);

}  // namespace qmx
