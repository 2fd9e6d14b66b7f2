// The settings read once at start. A login older versions left in the file
// is moved to the credential store on a thread of its own, beside the
// window's start: the settings are handed over at once, without the login,
// and `store_work` tells the commands that read the login or write the file
// when the move has ended. Without such a login nothing reaches the store
// here: a store that never answers must not hold the window.
#pragma once

#include <filesystem>
#include <future>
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
    // login out of the settings held; one from a file another user could
    // change is dropped, never moved. Starts nothing.
    StartSettings();
    // Waits for the store's work if it still runs.
    ~StartSettings();
    StartSettings(const StartSettings&) = delete;
    StartSettings& operator=(const StartSettings&) = delete;

    // Starts the move on its own thread when there is a login to move
    // (opening the way to the store first); once only.
    void start_store_work(std::shared_ptr<CredentialStore> store = current_credential_store());
    // Ready once the store's work has ended, at once when there is none.
    std::shared_future<void> store_work() const { return done_; }
    // Hands the settings over without waiting; they hold no login. Once only.
    std::optional<Config> hand_over() { return std::exchange(settings_, std::nullopt); }
    // Waits for the store's work, then hands the settings over.
    std::optional<Config> finish();

private:
    std::optional<Config> settings_;
    std::filesystem::path loaded_from_;
    std::optional<LegacyLogin> login_;
    std::shared_future<void> done_;
    std::thread store_work_;
};

}  // namespace qmx::gui
