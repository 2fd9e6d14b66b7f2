// The settings read once at start. Their part in the credential store runs on
// a thread of its own beside the window's start: the way to the store is
// opened, so the page's first settings read finds it ready, and a login older
// versions left in the file is moved there. `finish` waits for that work; the
// run step calls it before any command can read the login or write the file.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "config/config.hpp"
#include "config/credential_store.hpp"
#include "config/legacy_login.hpp"

namespace qmx::gui {

class StartSettings {
public:
    // Reads config.toml (none on any failure, silently) and takes a legacy
    // login out of the settings held. Starts nothing.
    StartSettings();
    // Waits for the store's work if it still runs.
    ~StartSettings();
    StartSettings(const StartSettings&) = delete;
    StartSettings& operator=(const StartSettings&) = delete;

    // Starts the store's work on its own thread; once only.
    void start_store_work(std::shared_ptr<CredentialStore> store = current_credential_store());
    // Waits for the store's work and hands the settings over; they hold no
    // login. Once only.
    std::optional<Config> finish();

private:
    std::optional<Config> settings_;
    std::filesystem::path loaded_from_;
    std::optional<LegacyLogin> login_;
    std::thread store_work_;
};

}  // namespace qmx::gui
