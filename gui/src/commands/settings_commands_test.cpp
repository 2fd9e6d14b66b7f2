#include "commands/settings_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>

#include "commands/command_test_support.hpp"
#include "config/credentials.hpp"
#include "config/file_io.hpp"
#include "config/keyring_test_support.hpp"
#include "config/secret_service_store.hpp"
#include "config/test_support.hpp"

namespace qmx::gui {
namespace {

using namespace testing;
using nlohmann::json;

std::string contents(const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The settings dialog's values for a DXtrade login, as the page sends them.
json dxtrade_dialog(const std::string& username, const std::string& password, const std::string& account_id) {
    return {{"broker_type", "dxtrade"}, {"base_url", "https://dx.example"},
            {"username", username},     {"password", password},
            {"gateway_address", ""},    {"client_id", nullptr},
            {"account_id", account_id}, {"allow_live", false},
            {"theme", nullptr}};
}

// Settings that did not load are replaced only once their backup is written: when config.toml.bak cannot
// be written the save is refused and nothing changes, neither the file nor the stored login.
TEST(Settings, BackupThatCannotBeWrittenRefusesTheSave) {
    struct InTheWay {
        const char* what;
        void (*block)(const std::filesystem::path& backup);
    };
    const InTheWay cases[] = {
        {"a folder named like the backup",
         [](const std::filesystem::path& b) { std::filesystem::create_directories(b / "inside"); }},
        {"a link into a folder that does not exist",
         [](const std::filesystem::path& b) { std::filesystem::create_symlink(b.parent_path() / "gone" / "x", b); }},
        // Planted to have the old file, password and all, written elsewhere.
        {"a link to another file",
         [](const std::filesystem::path& b) {
             std::ofstream(b.parent_path() / "elsewhere") << "theirs";
             std::filesystem::create_symlink(b.parent_path() / "elsewhere", b);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScopedLogin login("old-user", "old-pass");
        TestHooks t;
        auto file = t.dir / "config.toml";
        const std::string broken = "[broker\nbase_url = oops\n";
        std::ofstream(file) << broken;
        c.block(t.dir / "config.toml.bak");
        auto state = std::make_shared<GuiState>(std::nullopt, t.hooks());
        auto app = std::make_shared<RecordingApp>();
        json payload = dxtrade_dialog("new-user", "new-pass", "ACC9");
        auto answer = invoke(state, app, "save_config", json({{"config", payload}}).dump());
        ASSERT_FALSE(answer.has_value());
        EXPECT_TRUE(answer.error().starts_with("Failed to back up " + file.string() + ": ")) << answer.error();
        EXPECT_GT(answer.error().size(), ("Failed to back up " + file.string() + ": ").size());
        EXPECT_EQ(contents(file), broken);
        if (std::filesystem::exists(t.dir / "elsewhere")) {
            EXPECT_EQ(contents(t.dir / "elsewhere"), "theirs");
        }
        EXPECT_TRUE(app->events().empty());
        EXPECT_EQ(invoke(state, app, "get_hotkeys"), CommandAnswer("[]"));  // still no settings held
        auto creds = load_credentials();
        ASSERT_TRUE(creds.has_value());
        EXPECT_EQ(creds->username, "old-user");
        EXPECT_EQ(creds->password, "old-pass");
    }
}

// The file that did not load may hold an old plain-text password: its
// backup is the user's alone whatever the umask, also over an older backup.
TEST(Settings, BackupIsTheUsersAlone) {
    const mode_t old_umask = ::umask(022);
    for (bool older_backup : {false, true}) {
        SCOPED_TRACE(older_backup ? "over an older 0644 backup" : "a new backup");
        test::ScopedLogin login("old-user", "old-pass");
        TestHooks t;
        auto file = t.dir / "config.toml";
        const std::string broken = "[broker\npassword = \"plain\"\n";
        std::ofstream(file) << broken;
        ::chmod(file.c_str(), 0644);
        auto backup = t.dir / "config.toml.bak";
        if (older_backup) {
            std::ofstream(backup) << std::string(1000, '#');
            ::chmod(backup.c_str(), 0644);
        }
        auto state = std::make_shared<GuiState>(std::nullopt, t.hooks());
        auto app = std::make_shared<RecordingApp>();
        json payload = dxtrade_dialog("u", "p", "ACC9");
        EXPECT_EQ(invoke(state, app, "save_config", json({{"config", payload}}).dump()), ok_null());
        struct stat st {};
        ASSERT_EQ(::stat(backup.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(contents(backup), broken);
    }
    ::umask(old_umask);
}

// While the start still moves a login from the file into the store, the
// commands that read the login or write the settings file wait for the move
// (none of them answers or writes before it), then go on as usual.
TEST(Settings, LoginAndFileCommandsWaitForTheStartsMove) {
    struct Case {
        const char* command;
        json args;
        const char* answer_holds;  // in the answer's text, value or error
    };
    const Case cases[] = {
        {"get_config", json::object(), "moved-user"},
        {"save_theme", {{"theme", "dark"}}, "null"},
        {"save_config",
         {{"config",
           {{"broker_type", "dxtrade"},
            {"base_url", "https://dx.example"},
            {"username", "new-user"},
            {"password", ""},
            {"gateway_address", ""},
            {"client_id", nullptr},
            {"account_id", "ACC9"},
            {"allow_live", false},
            {"theme", nullptr}}}},
         "null"},
        {"connect", json::object(), "Connection failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        test::ScopedLogin login("moved-user", "pw");
        TestHooks t;
        std::promise<void> moved;
        auto state = std::make_shared<GuiState>(qmx::testing::minimal_config(), t.hooks(), moved.get_future().share());
        auto app = std::make_shared<RecordingApp>();
        auto answer = std::async(std::launch::async, [&] { return invoke(state, app, c.command, c.args.dump()); });
        EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
        EXPECT_FALSE(std::filesystem::exists(t.dir / "config.toml"));
        moved.set_value();
        CommandAnswer got = answer.get();
        std::string text = got ? *got : got.error();
        EXPECT_NE(text.find(c.answer_holds), std::string::npos) << text;
    }
}

// A save the next start could not load is refused and leaves the file as it
// was: a theme name far past any theme's, or settings past the size a load reads.
TEST(Settings, SavesTheNextLoadWouldRefuseLeaveTheFile) {
    const std::string huge(2 << 20, 'x');
    struct Case {
        const char* command;
        json args;
        std::string refusal;
    };
    const Case cases[] = {
        {"save_theme",
         {{"theme", huge}},
         "invalid value for key `theme`: a theme name of 2097152 bytes, longer than 256"},
        {"save_config",
         {{"config",
           {{"broker_type", "dxtrade"},
            {"base_url", "https://dx.example"},
            {"username", "u"},
            {"password", "p"},
            {"gateway_address", ""},
            {"client_id", nullptr},
            {"account_id", huge},
            {"allow_live", false},
            {"theme", nullptr}}}},
         "the text is 2097700 bytes, larger than the 1048576 bytes a settings file may hold"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        test::ScopedLogin login("old-user", "old-pass");
        TestHooks t;
        auto state = std::make_shared<GuiState>(qmx::testing::minimal_config(), t.hooks());
        auto app = std::make_shared<RecordingApp>();
        ASSERT_EQ(invoke(state, app, "save_theme", json({{"theme", "metal"}}).dump()), ok_null());
        const std::string before = contents(t.dir / "config.toml");
        auto answer = invoke(state, app, c.command, c.args.dump());
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), "Failed to save config: config error: Failed to serialize config: " + c.refusal);
        EXPECT_EQ(contents(t.dir / "config.toml"), before);
        auto loaded = load_config(t.dir / "config.toml");
        ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
        EXPECT_EQ(loaded->theme, "metal");
    }
}

// The page's start asks for the settings: without any held, the store is not
// asked at all, so one that never answers cannot hold that start. With
// settings held the user name comes from the store as before.
TEST(Settings, GetConfigAsksTheStoreOnlyWithSettingsHeld) {
    struct CountingStore : test::MemoryCredentialStore {
        std::atomic<int> reads{0};
        std::expected<std::string, StoreError> read_secret(std::string_view entry) override {
            ++reads;
            return MemoryCredentialStore::read_secret(entry);
        }
    };
    struct Case {
        const char* what;
        std::optional<Config> held;
        const char* username;
        bool store_asked;
    };
    const Case cases[] = {
        {"no settings held", std::nullopt, "", false},
        {"settings held", qmx::testing::minimal_config(), "stored-user", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto store = std::make_shared<CountingStore>();
        store->entries = {{"username", "stored-user"}, {"password", "pw"}};
        auto previous = install_credential_store(store);
        TestHooks t;
        auto state = std::make_shared<GuiState>(c.held, t.hooks());
        auto app = std::make_shared<RecordingApp>();
        auto got = invoke(state, app, "get_config");
        install_credential_store(previous);
        ASSERT_TRUE(got.has_value()) << got.error();
        auto answer = json::parse(*got);
        EXPECT_EQ(answer["username"], c.username);
        EXPECT_EQ(answer["password"], "");
        EXPECT_EQ(store->reads > 0, c.store_asked);
        if (!c.held) {
            EXPECT_EQ(answer, json::parse(R"({"broker_type":"dxtrade","base_url":"","username":"","password":"",
                "gateway_address":"","client_id":null,"account_id":"","allow_live":false,"theme":null})"));
        }
    }
}

// Settings read from a folder others can write: a save from the dialog
// writes its values, but not the hotkeys and theme read with them, which the
// dialog never showed; the file read is kept beside the new one.
TEST(Settings, ADialogSaveOnSettingsOthersCouldChangeKeepsOnlyTheDialogsValues) {
    auto previous = install_credential_store(std::make_shared<test::MemoryCredentialStore>());
    TestHooks t;
    auto file = t.dir / "config.toml";
    const std::string planted =
        "theme = \"planted\"\n[broker]\nbase_url = \"https://planted.example\"\n\n"
        "[[hotkeys]]\nkey = \"Shift+!\"\naction = \"limit_buy\"\nquantity = 5000.0\n";
    std::ofstream(file) << planted;
    ASSERT_EQ(::chmod(t.dir.c_str(), 0777), 0);
    auto held = load_config(file);
    ASSERT_TRUE(held.has_value()) << held.error().display();
    auto state = std::make_shared<GuiState>(std::move(*held), t.hooks());
    auto app = std::make_shared<RecordingApp>();
    json payload = dxtrade_dialog("u", "p", "");
    EXPECT_EQ(invoke(state, app, "save_config", json({{"config", payload}}).dump()), ok_null());
    install_credential_store(previous);
    auto saved = load_config(file);
    ASSERT_TRUE(saved.has_value()) << saved.error().display();
    EXPECT_EQ(saved->broker.base_url, "https://dx.example");
    EXPECT_EQ(hotkeys_json(saved->hotkeys), hotkeys_json(default_hotkeys()));
    EXPECT_EQ(saved->theme, std::nullopt);
    EXPECT_EQ(settings_distrust(file), std::nullopt);
    EXPECT_EQ(contents(t.dir / "config.toml.bak"), planted);
}

// The real keyring, opened early as at start and locked afterwards: a save
// with the password field left empty must not take the unreadable password
// for a missing one, even when the write's unlock prompt would be accepted.
TEST(Settings, KeyringLockedAfterStartKeepsTheStoredPassword) {
    auto keyring_password = qmx::testing::test_keyring_password();
    if (!keyring_password) GTEST_SKIP() << "needs the throw-away keyring of scripts/with-keyring";
    // Each write first gets the unlock prompt accepted.
    struct AcceptingStore : CredentialStore {
        SecretServiceStore real;
        qmx::testing::LockedKeyring* keyring = nullptr;
        std::expected<std::string, StoreError> read_secret(std::string_view entry) override {
            return real.read_secret(entry);
        }
        std::expected<void, StoreError> write_secret(std::string_view entry, std::string_view secret) override {
            if (keyring) keyring->unlock();
            return real.write_secret(entry, secret);
        }
        void open() override { real.open(); }
    };
    auto store = std::make_shared<AcceptingStore>();
    auto previous = install_credential_store(store);
    ASSERT_TRUE(save_credentials("old-user", "old-pass").has_value());
    store->open();
    CommandAnswer answer;
    {
        qmx::testing::LockedKeyring locked(*keyring_password);
        ASSERT_TRUE(locked.locked());
        store->keyring = &locked;
        TestHooks t;
        auto state = std::make_shared<GuiState>(qmx::testing::minimal_config(), t.hooks());
        auto app = std::make_shared<RecordingApp>();
        json payload = dxtrade_dialog("new-user", "", "ACC9");
        answer = invoke(state, app, "save_config", json({{"config", payload}}).dump());
        EXPECT_FALSE(std::filesystem::exists(t.dir / "config.toml"));
        store->keyring = nullptr;
    }
    auto creds = load_credentials();
    install_credential_store(previous);
    ASSERT_FALSE(answer.has_value());
    EXPECT_TRUE(
        answer.error().starts_with("Failed to save credentials: config error: Failed to load password from "
                                   "keyring: Couldn't access platform secure storage: "))
        << answer.error();
    ASSERT_TRUE(creds.has_value()) << creds.error().display();
    EXPECT_EQ(*creds, (Credentials{"old-user", "old-pass"}));
}

}  // namespace
}  // namespace qmx::gui
