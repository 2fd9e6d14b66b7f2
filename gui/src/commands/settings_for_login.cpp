#include "commands/settings_for_login.hpp"

#include "config/credentials.hpp"
#include "config/file_io.hpp"
#include "config/legacy_login.hpp"

namespace qmx::gui {

std::expected<Config, std::string> settings_for_login(GuiState& state, Config held) {
    auto path = state.hooks.settings_path();
    if (!path) return held;  // the journal's place is needed too; connect answers for it
    JudgedFile on_disk = judge_settings_file(*path);
    if (on_disk.distrust) return std::unexpected(std::move(*on_disk.distrust));
    const auto held_file = held.source ? held.source->identity : std::nullopt;
    if (!held.distrusted() && held_file == on_disk.identity) return held;

    auto read = load_config(*path);
    if (!read) return std::unexpected(read.error().display());
    if (read->distrusted()) return std::unexpected(*read->source->distrust);
    // Moved to the store at a start only; the login used is the stored one.
    if (auto login = take_legacy_login(*read)) wipe_secret(login->password);
    // Held from now on, unless a save replaced the held settings meanwhile.
    state.config.with([&](std::optional<Config>& now) {
        if (now && *now == held && now->source == held.source) now = *read;
    });
    return std::move(*read);
}

}  // namespace qmx::gui
