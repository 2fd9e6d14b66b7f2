// What the targets of the command layer share: a login kept in memory and
// a settings folder, so no input touches a keyring or the user's settings.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "commands/command_test_support.hpp"
#include "config/credential_store.hpp"
#include "config/secret_service_store.hpp"

namespace qmx::fuzz {

// The login as the settings commands store it, without a keyring, refusing
// what the desktop's Secret Service store refuses.
class MemoryStore : public CredentialStore {
public:
    std::expected<std::string, StoreError> read_secret(std::string_view entry) override {
        std::lock_guard lock(mutex_);
        auto it = secrets_.find(entry);
        if (it == secrets_.end()) return std::unexpected(StoreError::no_entry());
        return it->second;
    }
    std::expected<void, StoreError> write_secret(std::string_view entry, std::string_view secret) override {
        if (!is_valid_utf8(secret)) return std::unexpected(StoreError::bad_encoding());
        if (utf16_length(secret) > MAX_SECRET_UTF16_UNITS) return std::unexpected(StoreError::too_long());
        std::lock_guard lock(mutex_);
        secrets_[std::string(entry)] = std::string(secret);
        return {};
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> secrets_;  // guarded by mutex_
};

// The settings folder, one per process. Its destructor at exit removes the
// folder and never throws, even when a command task still writes there.
inline gui::testing::TestHooks& settings_folder() {
    static gui::testing::TestHooks hooks;
    return hooks;
}

// A fresh login in memory (trader, s3cret) for one input.
inline void install_memory_login() {
    auto store = std::make_shared<MemoryStore>();
    (void)store->write_secret("username", "trader");
    (void)store->write_secret("password", "s3cret");
    install_credential_store(store);
}

}  // namespace qmx::fuzz
