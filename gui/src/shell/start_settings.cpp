#include "shell/start_settings.hpp"

#include <functional>
#include <system_error>

#include "config/credentials.hpp"

namespace qmx::gui {
namespace {

std::shared_future<void> already_done() {
    std::promise<void> done;
    done.set_value();
    return done.get_future().share();
}

}  // namespace

StartSettings::StartSettings() : done_(already_done()) {
    auto path = config_path();
    if (!path) return;
    auto config = load_config(*path);
    if (!config) return;
    loaded_from_ = std::move(*path);
    login_ = take_legacy_login(*config);
    // A login planted with the settings is not stored, nor the file rewritten as the user's.
    if (login_ && config->distrusted()) {
        wipe_secret(login_->password);
        login_.reset();
    }
    settings_ = std::move(*config);
}

StartSettings::~StartSettings() {
    if (store_work_.joinable()) store_work_.join();
}

void StartSettings::start_store_work(std::shared_ptr<CredentialStore> store) {
    if (store_work_.joinable() || !store || !login_ || !settings_) return;
    // The thread gets its own copies: nothing is shared with the commands.
    LegacyLogin login = *std::exchange(login_, std::nullopt);
    auto ended = std::make_shared<std::promise<void>>();
    done_ = ended->get_future().share();
    // Shared, so the work survives a thread that could not be started.
    auto work = std::make_shared<std::move_only_function<void()>>([store = std::move(store), login = std::move(login),
                                                                   to_rewrite = *settings_, path = loaded_from_,
                                                                   ended]() mutable {
        try {
            store->open();
            store_legacy_login(login, to_rewrite, path, *store);
        } catch (...) {
            // A failed move is tried again at the next start; nothing to report.
        }
        wipe_secret(login.password);
        ended->set_value();
    });
    try {
        store_work_ = std::thread([work] { (*work)(); });
    } catch (const std::system_error&) {
        // No thread to be had: the same work, here and now.
        (*work)();
    }
}

std::optional<Config> StartSettings::finish() {
    if (store_work_.joinable()) store_work_.join();
    return hand_over();
}

}  // namespace qmx::gui
