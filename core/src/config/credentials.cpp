/*
 * Loads and saves the broker login as two store entries, user name first. The first entry that
 * fails ends the call, and the error names it. The shorter overloads only fill in the current
 * store and a deadline, then pass on to the full ones.
 */
#include "config/credentials.hpp"

#include <string.h>

namespace qmx {

void wipe_secret(std::string& secret) {
    // The capacity, not the size: a shorter text may have replaced a longer one.
    explicit_bzero(secret.data(), secret.capacity());
    secret.clear();
}

Result<Credentials> load_credentials(CredentialStore& store, StoreDeadline deadline) {
    auto username = store.read_secret_before("username", deadline);
    if (!username) return fail(CoreError::config("Failed to load username from keyring: " + username.error().text));
    // The deadline is a point in time, so whatever the first read used up is missing from this
    // one.
    auto password = store.read_secret_before("password", deadline);
    if (!password) return fail(CoreError::config("Failed to load password from keyring: " + password.error().text));
    // The password must be handed over before the wipe below, which zeroes the buffer it is taken
    // from.
    Credentials login{std::move(*username), SecretText(*password)};
    wipe_secret(*password);
    return login;
}

Result<Credentials> load_credentials(CredentialStore& store) {
    return load_credentials(store, std::chrono::steady_clock::now() + LOGIN_READ_BOUND);
}

Result<Credentials> load_credentials() { return load_credentials(*current_credential_store()); }

Result<void> save_credentials(CredentialStore& store, std::string_view username, std::string_view password) {
    if (auto r = store.write_secret("username", username); !r)
        return fail(CoreError::config("Failed to save username to keyring: " + r.error().text));
    if (auto r = store.write_secret("password", password); !r)
        return fail(CoreError::config("Failed to save password to keyring: " + r.error().text));
    return {};
}

Result<void> save_credentials(std::string_view username, std::string_view password) {
    return save_credentials(*current_credential_store(), username, password);
}

}  // namespace qmx
