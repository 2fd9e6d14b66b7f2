// Moving a broker login that older versions kept in config.toml into the
// credential store, done once right after the settings are loaded.
#pragma once

#include <filesystem>

#include "config/config.hpp"
#include "config/credential_store.hpp"

namespace qmx {

// Takes username and password out of `config` whatever happens. When both
// were present and non-empty they are stored and, only if that worked, the
// file at `loaded_from` is rewritten without them. Failures are dropped: the
// keys then stay in the file and the move is tried again at the next start.
void move_legacy_credentials(Config& config, const std::filesystem::path& loaded_from);
void move_legacy_credentials(Config& config, const std::filesystem::path& loaded_from, CredentialStore& store);

}  // namespace qmx
