// The run step's own work around the window: the settings read once at
// start (with the legacy login moved to the real test keyring) and the
// journal's Shutdown at exit.
#include "shell/run.hpp"

#include <gtest/gtest.h>

#include "config/credentials.hpp"
#include "config/test_support.hpp"
#include "journal/order_log.hpp"

namespace qmx::gui {
namespace {

using qmx::testing::read_file;
using qmx::testing::ScopedEnv;
using qmx::testing::TempDir;
using qmx::testing::write_file;

// StartSettings gives up at the first step that fails, whether finding the path or loading the
// file, and so never gets as far as the store or a rewrite.
TEST(StartSettings, AnyLoadFailureStartsWithoutSettingsAndWritesNothing) {
    TempDir dir;
    ScopedEnv appdata("APPDATA", dir.path().string());
    EXPECT_FALSE(load_start_settings());  // no file
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    std::filesystem::create_directories(dir / "quillmex");
    // Each text breaks the load differently: an unclosed table header, no [broker] table, bytes
    // that are not valid UTF-8, and a [broker] table without base_url.
    const std::string broken[] = {"[broker\nbase_url = 1", "[account]\nid = \"A1\"\n", "\xff\xfe[broker]\n",
                                  "[broker]\nusername = \"u\"\n"};
    for (const std::string& text : broken) {
        write_file(dir / "quillmex/config.toml", text);
        EXPECT_FALSE(load_start_settings()) << text;
        EXPECT_EQ(read_file(dir / "quillmex/config.toml"), text);
    }
    ScopedEnv no_appdata("APPDATA", std::nullopt);
    ScopedEnv no_xdg("XDG_CONFIG_HOME", (dir / "elsewhere").string());
    EXPECT_FALSE(load_start_settings());
}

TEST(StartSettings, LegacyLoginMovesToTheKeyringAndOutOfTheFile) {
    TempDir dir;
    ScopedEnv appdata("APPDATA", dir.path().string());
    std::filesystem::create_directories(dir / "quillmex");
    write_file(dir / "quillmex/config.toml",
               "[broker]\nbase_url = \"https://dx.example\"\nusername = \"trader\"\npassword = \"s3cret\"\n");
    // The call starts the move and joins its thread before returning, so the file and the keyring
    // can be checked below without waiting.
    auto settings = load_start_settings();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->broker.base_url, "https://dx.example");
    // The login leaves the settings before any store work starts, so these two hold even if the
    // move fails; the checks on the file and the keyring are what prove the move.
    EXPECT_FALSE(settings->broker.username);
    EXPECT_FALSE(settings->broker.password);
    std::string rewritten = read_file(dir / "quillmex/config.toml");
    EXPECT_EQ(rewritten.find("s3cret"), std::string::npos) << rewritten;
    EXPECT_EQ(rewritten.find("username"), std::string::npos) << rewritten;
    EXPECT_NE(rewritten.find("[[hotkeys]]"), std::string::npos) << rewritten;  // defaults written out
    auto stored = load_credentials();
    ASSERT_TRUE(stored) << stored.error().display();
    EXPECT_EQ(*stored, (Credentials{"trader", "s3cret"}));
}

TEST(ExitStep, JournalGetsShutdownAndEndsBeforeTheProcess) {
    TempDir dir;
    auto tx = start_order_logger(dir / "orders.db");
    ASSERT_TRUE(tx) << tx.error();
    // A second sender, copied before the first moves into the state, still shows the journal's end
    // once the state has let go of its own.
    OrderLogSender watcher = *tx;
    auto state = std::make_shared<GuiState>(std::nullopt);
    state->order_log_tx.set(HeldJournal{std::move(*tx), 1});
    stop_journal_for_exit(*state);
    // watcher is still alive here, so the journal ended by being stopped, not by losing its last
    // sender.
    EXPECT_FALSE(watcher.connected());
    EXPECT_FALSE(state->order_log_tx.get());
    stop_journal_for_exit(*state);  // nothing held: nothing to do
}

}  // namespace
}  // namespace qmx::gui
