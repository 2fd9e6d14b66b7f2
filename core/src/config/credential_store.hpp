// The seam to the operating system's credential store: secrets kept under
// the service "quillmex" by entry name ("username", "password"). The real
// store is the Secret Service; other layers' tests may install their own.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace qmx {

inline constexpr std::string_view CREDENTIAL_SERVICE = "quillmex";

// When a use of the store is given up: a store that has not answered by then
// counts as one that cannot be reached.
using StoreDeadline = std::chrono::steady_clock::time_point;

struct StoreError {
    enum class Kind { NoEntry, NoAccess, Failure, BadEncoding, TooLong };
    Kind kind;
    std::string text;  // the reason shown to the user

    static StoreError no_entry() { return {Kind::NoEntry, "No matching entry found in secure storage"}; }
    static StoreError no_access(std::string_view why) {
        return {Kind::NoAccess, "Couldn't access platform secure storage: " + std::string(why)};
    }
    static StoreError failure(std::string_view why) {
        return {Kind::Failure, "Platform secure storage failure: " + std::string(why)};
    }
    static StoreError bad_encoding() { return {Kind::BadEncoding, "Data is not UTF-8 encoded"}; }
    static StoreError too_long() {
        return {Kind::TooLong, "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars"};
    }
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // The secret of `entry`; NoEntry when there is none.
    virtual std::expected<std::string, StoreError> read_secret(std::string_view entry) = 0;
    // The same, given up at `deadline` (NoAccess). A store that always
    // answers at once keeps this default.
    virtual std::expected<std::string, StoreError> read_secret_before(std::string_view entry, StoreDeadline) {
        return read_secret(entry);
    }
    // Creates the entry or replaces its secret.
    virtual std::expected<void, StoreError> write_secret(std::string_view entry, std::string_view secret) = 0;
    // Opens the way to the store ahead of its first use, so that use finds it
    // ready; reads and writes nothing, and a failure is left for them to meet.
    virtual void open() {}
};

// The store load_credentials() and save_credentials() use: the Secret
// Service unless a test installed another.
std::shared_ptr<CredentialStore> current_credential_store();

// Puts `store` in place for the whole process (nullptr: the Secret Service
// again) and answers the one it replaced.
std::shared_ptr<CredentialStore> install_credential_store(std::shared_ptr<CredentialStore> store);

}  // namespace qmx
