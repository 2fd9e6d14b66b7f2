// Helpers shared by the DXtrade session tests: short timings, an in-memory
// credential store, settings pointing at a fake server.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "config/config.hpp"
#include "config/credential_store.hpp"
#include "dxtrade/timings.hpp"
#include "testing/stderr_capture.hpp"

namespace qmx::test {

// The connect and handshake limits stay at 5 s, while the waits, windows and pauses shrink to
// milliseconds. Each read time-out is shorter than the windows of its group, so several reads fit
// into one: a 250 ms drain window has room for five reads of 50 ms.
inline DxTradeTimings fast_timings() {
    using ms = std::chrono::milliseconds;
    DxTradeTimings t;
    t.http_connect_timeout = ms(5000);
    t.ws_handshake_timeout = ms(5000);
    t.sync_read_timeout = ms(200);
    t.sync_first_window = ms(1500);
    t.sync_second_window = ms(300);
    t.switch_pause = ms(30);
    t.drain_window = ms(250);
    t.drain_read_timeout = ms(50);
    t.settings_write_pause = ms(10);
    t.reader_read_timeout = ms(100);
    t.close_timeout = ms(500);
    return t;
}

// Entries are public so a test can fill or inspect them directly. The transparent std::less<> lets
// find() take a string_view without building a string first.
class MemoryCredentialStore : public CredentialStore {
public:
    std::map<std::string, std::string, std::less<>> entries;

    std::expected<std::string, StoreError> read_secret(std::string_view entry) override {
        auto it = entries.find(entry);
        if (it == entries.end()) return std::unexpected(StoreError::no_entry());
        return it->second;
    }
    std::expected<void, StoreError> write_secret(std::string_view entry, std::string_view secret) override {
        // Assignment through operator[] replaces an entry already there, so a second write wins.
        entries[std::string(entry)] = std::string(secret);
        return {};
    }
};

// Installs a store holding the given login for the life of the object.
class ScopedLogin {
public:
    // The default password contains a double quote, which a JSON body has to escape.
    ScopedLogin(std::string user = "trader", std::string password = "s3cret\"pw") {
        auto store = std::make_shared<MemoryCredentialStore>();
        store->entries = {{"username", std::move(user)}, {"password", std::move(password)}};
        // The returned store goes back in the destructor, so nested logins must end in reverse
        // order.
        previous_ = install_credential_store(store);
    }
    ~ScopedLogin() { install_credential_store(previous_); }

private:
    std::shared_ptr<CredentialStore> previous_;
};

// With no account the id stays unset; fields not assigned here keep Config's defaults.
inline Config config_for(const std::string& base_url, std::optional<std::string> account, bool allow_live = false) {
    Config c;
    c.broker.base_url = base_url;
    c.account.id = std::move(account);
    c.account.allow_live = allow_live;
    return c;
}

}  // namespace qmx::test
