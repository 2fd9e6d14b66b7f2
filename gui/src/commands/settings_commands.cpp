#include "commands/settings_commands.hpp"

#include <array>
#include <atomic>
#include <charconv>
#include <chrono>

#include "base/debug_switch.hpp"
#include "base/try_assign.hpp"
#include "commands/args.hpp"
#include "config/config_payload.hpp"
#include "config/credential_store.hpp"
#include "config/credentials.hpp"
#include "config/file_io.hpp"
#include "config/hotkeys.hpp"
#include "pump/page_events.hpp"

namespace qmx::gui {

std::expected<void, std::string> keep_unloaded_settings(const std::filesystem::path& settings_file) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(settings_file, ec)) return {};
    auto backup = settings_file;
    backup += ".bak";
    // The old file may hold a plain-text password: the copy is the user's alone.
    auto old = read_whole_file(settings_file);
    std::expected<void, std::string> written = old ? write_private_file(backup, *old)
                                                   : std::unexpected(std::move(old.error()));
    if (!written) return std::unexpected("Failed to back up " + settings_file.string() + ": " + written.error());
    return {};
}

namespace {

// Once a run: every later settings read meets the same silent store.
void log_store_silence_once() {
    static std::atomic_flag logged = ATOMIC_FLAG_INIT;
    if (logged.test_and_set()) return;
    std::array<char, 24> digits{};
    auto end = std::to_chars(digits.data(), digits.data() + digits.size(), GET_CONFIG_STORE_BOUND.count()).ptr;
    log_line("[settings] the credential store did not answer within " + std::string(digits.data(), end) +
             " s: the settings are shown without the user name");
}

// Written, the settings carry the file they are now.
Result<void> save_to_settings_file(GuiState& st, Config& config) {
    std::filesystem::path path;
    QMX_TRY_ASSIGN(path, st.hooks.settings_path());
    QMX_TRY(config.save(path));
    config.source = judge_settings_file(path);
    return {};
}

}  // namespace

Task<CommandAnswer> get_config_command(CommandContext ctx) {
    GuiState& st = *ctx.state;
    // The page's start and the settings dialog ask for these: the store is
    // asked only where a sign-in uses it (DXtrade settings), and given up
    // after GET_CONFIG_STORE_BOUND, so a store that never answers holds
    // neither.
    const bool signs_in = st.config.with(
        [](const std::optional<Config>& c) { return c && c->broker.broker_type == BrokerType::Dxtrade; });
    std::string username;
    if (signs_in) {
        // No lock is held meanwhile. Only the user name is used; the
        // password is wiped on the spot.
        auto read_login = [&st, deadline = std::chrono::steady_clock::now() + GET_CONFIG_STORE_BOUND] {
            Result<Credentials> login = fail(CoreError::config("the login's move to the store has not ended"));
            if (!st.start_work.valid() || st.start_work.wait_until(deadline) == std::future_status::ready)
                login = load_credentials(*current_credential_store(), deadline);
            if (login) wipe_secret(login->password);
            if (!login && std::chrono::steady_clock::now() >= deadline) log_store_silence_once();
            return login;
        };
        auto login = co_await st.runtime.blocking(std::move(read_login));
        if (login && *login) username = (*login)->username;
    }
    // The stored password never travels to the page.
    auto payload = st.config.with([&](const std::optional<Config>& held) {
        return config_payload_from(held ? &*held : nullptr, username, std::string());
    });
    co_return encode_config_payload(payload);
}

Task<CommandAnswer> save_config_command(CommandContext ctx) {
    ArgReader args(ctx.command, ctx.args_json);
    std::optional<ConfigPayload> payload;
    if (const auto* raw = args.value("config")) {
        auto decoded = decode_config_payload(*raw);
        if (decoded)
            payload = std::move(*decoded);
        else
            args.reject("config", decoded.error());
    }
    if (args.failed()) co_return std::unexpected(args.error());
    GuiState& st = *ctx.state;

    struct Kept {
        bool held;
        std::vector<HotkeyBinding> hotkeys;
        std::optional<std::string> theme;
    };
    auto kept = st.config.with([](const std::optional<Config>& held) {
        // A new user starts with the default hotkeys, not with none. The dialog
        // shows neither hotkeys nor theme: those another user could have
        // written do not become the user's own with its values.
        return held && !held->distrusted() ? Kept{true, held->hotkeys, held->theme}
                                           : Kept{false, default_hotkeys(), std::nullopt};
    });
    // Settings that did not load, or not from a file of the user's alone, are
    // only replaced once their copy is safe; without it nothing is changed,
    // the login neither.
    if (!kept.held) {
        auto back_up = [&st]() -> std::expected<void, std::string> {
            wait_for_start_work(st);
            auto path = st.hooks.settings_path();
            if (!path) return {};  // no file to lose; the save reports the path
            return keep_unloaded_settings(*path);
        };
        auto backed_up = co_await st.runtime.blocking(std::move(back_up));
        if (!backed_up) co_return std::unexpected("Task join error: " + backed_up.error());
        if (!*backed_up) co_return std::unexpected(backed_up->error());
    }

    // An empty password keeps the stored one; one that cannot be read is not
    // overwritten with nothing. No copy of a password outlives its use.
    auto store_login = [&st, username = payload->username, password = SecretText(payload->password)]() -> Result<void> {
        wait_for_start_work(st);
        if (!password.empty()) return save_credentials(username, password);
        auto old = current_credential_store()->read_secret("password");
        if (!old && old.error().kind != StoreError::Kind::NoEntry)
            return fail(CoreError::config("Failed to load password from keyring: " + old.error().text));
        auto saved = save_credentials(username, old ? std::string_view(*old) : std::string_view());
        if (old) wipe_secret(*old);
        return saved;
    };
    wipe_secret(payload->password);
    auto stored = co_await st.runtime.blocking(std::move(store_login));
    if (!stored) co_return std::unexpected("Task join error: " + stored.error());
    if (!*stored) co_return std::unexpected("Failed to save credentials: " + stored->error().display());

    Config config = config_from_payload(*payload, std::move(kept.hotkeys), std::move(kept.theme));
    auto write_file = [&st, &config]() -> Result<void> { return save_to_settings_file(st, config); };
    auto saved = co_await st.runtime.blocking(std::move(write_file));
    if (!saved) co_return std::unexpected("Task join error: " + saved.error());
    if (!*saved) co_return std::unexpected("Failed to save config: " + saved->error().display());
    st.config.set(std::move(config));
    emit_hotkeys_updated(*ctx.app);
    co_return JSON_NULL;
}

Task<CommandAnswer> save_theme_command(CommandContext ctx) {
    ArgReader args(ctx.command, ctx.args_json);
    auto theme = args.text("theme");
    if (args.failed()) co_return std::unexpected(args.error());
    GuiState& st = *ctx.state;
    if (!start_work_done(st)) {
        auto wait = [&st] { wait_for_start_work(st); };
        co_await st.runtime.blocking(std::move(wait));
    }
    bool refused = false;
    auto saved = st.config.with([&](std::optional<Config>& held) -> std::optional<Result<void>> {
        if (!held) return std::nullopt;
        // Saved with the theme, the rest of them would become the user's own file.
        refused = held->distrusted();
        if (refused) return std::nullopt;
        if (theme.empty() || theme == "default")
            held->theme.reset();
        else
            held->theme = theme;
        // Written under the lock, so a concurrent save never interleaves.
        return save_to_settings_file(st, *held);
    });
    if (refused)
        co_return std::unexpected(
            std::string("The theme is not saved: the settings in use were read from a file another user could change. "
                        "Check them in the settings dialog and save them there."));
    if (saved && !*saved) co_return std::unexpected("Failed to save config: " + saved->error().display());
    co_return JSON_NULL;
}

Task<CommandAnswer> get_hotkeys_command(CommandContext ctx) {
    auto hotkeys = ctx.state->config.with(
        [](const std::optional<Config>& held) { return held ? held->hotkeys : std::vector<HotkeyBinding>{}; });
    co_return hotkeys_json(hotkeys);
}

}  // namespace qmx::gui
