#include "commands/settings_commands.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "commands/command_test_support.hpp"
#include "config/credentials.hpp"

namespace qmx::gui {
namespace {

using namespace testing;
using nlohmann::json;

std::string contents(const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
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
        json payload = {{"broker_type", "dxtrade"}, {"base_url", "https://dx.example"}, {"username", "new-user"},
                        {"password", "new-pass"},   {"gateway_address", ""},             {"client_id", nullptr},
                        {"account_id", "ACC9"},     {"allow_live", false},               {"theme", nullptr}};
        auto answer = invoke(state, app, "save_config", json({{"config", payload}}).dump());
        ASSERT_FALSE(answer.has_value());
        EXPECT_TRUE(answer.error().starts_with("Failed to back up " + file.string() + ": ")) << answer.error();
        EXPECT_GT(answer.error().size(), ("Failed to back up " + file.string() + ": ").size());
        EXPECT_EQ(contents(file), broken);
        EXPECT_TRUE(app->events().empty());
        EXPECT_EQ(invoke(state, app, "get_hotkeys"), CommandAnswer("[]"));  // still no settings held
        auto creds = load_credentials();
        ASSERT_TRUE(creds.has_value());
        EXPECT_EQ(creds->username, "old-user");
        EXPECT_EQ(creds->password, "old-pass");
    }
}

}  // namespace
}  // namespace qmx::gui
