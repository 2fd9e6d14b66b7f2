// The broker login in the credential store: the entries "username" and
// "password", read and written one after the other.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "base/core_error.hpp"
#include "base/secret_text.hpp"
#include "config/credential_store.hpp"

namespace qmx {

struct Credentials {
    std::string username;
    SecretText password;

    bool operator==(const Credentials&) const = default;
};

// Overwrites the text's whole buffer and empties it: freed memory, and so a
// dump of the process, keeps no copy of a password once its use is over.
void wipe_secret(std::string& secret);
inline void wipe_secret(SecretText& secret) { secret.clear(); }

// How long a sign-in waits for the whole login: the bus's own time-out for
// one call, so a store that never answers ends in an error naming it.
inline constexpr std::chrono::seconds LOGIN_READ_BOUND{25};

// Reads "username", then "password"; a missing entry is an error. Both reads
// together end at `deadline` (LOGIN_READ_BOUND from now without one).
Result<Credentials> load_credentials();
Result<Credentials> load_credentials(CredentialStore& store);
Result<Credentials> load_credentials(CredentialStore& store, StoreDeadline deadline);

// Writes the user name, then the password; empty texts are stored as they
// are. When the password fails the user name stays written.
Result<void> save_credentials(std::string_view username, std::string_view password);
Result<void> save_credentials(CredentialStore& store, std::string_view username, std::string_view password);

}  // namespace qmx
