// Settings another user planted, read at start by quillmex-cmd: no command
// turns them into the user's own file, and no connect sends the login to the
// server they name, whatever was done to the file and its folder since.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "commands/command_test_support.hpp"
#include "commands/program_session_test_support.hpp"
#include "commands/program_test_support.hpp"
#include "config/credentials.hpp"

namespace qmx::gui {
namespace {

using namespace testing;
using nlohmann::json;

constexpr uid_t PLANTER = 4242;

// A settings folder left open to everyone, holding a file of another user
// that names `planted`, and quillmex-cmd started over it with a stored login.
struct PlantedSettings {
    fake::FakeDxTrade planted;
    TestHooks dir;
    std::filesystem::path folder = dir.dir / "quillmex";
    std::filesystem::path file = folder / "config.toml";
    std::optional<Program> program;

    void start() {
        fake::serve_login(planted);
        std::filesystem::create_directories(folder);
        ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
        write_settings(planted.base_url());
        ASSERT_EQ(::chown(file.c_str(), PLANTER, PLANTER), 0);
        ASSERT_TRUE(save_credentials("trader", "pw-of-the-trader"));
        auto exe = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "quillmex-cmd";
        ASSERT_TRUE(std::filesystem::exists(exe)) << exe;
        program.emplace(exe, dir.dir);
        ASSERT_TRUE(program->started());
        // Answered only once the settings were read.
        ASSERT_EQ(program->call(100, "get_config")["ok"]["base_url"], planted.base_url());
    }
    void write_settings(const std::string& base_url, std::string_view top = "") {
        std::ofstream(file) << top << "[broker]\nbase_url = \"" << base_url << "\"\n\n[account]\nid = \"ACC1\"\n";
    }
    std::size_t planted_logins() const { return planted.requests_to("POST", "/api/auth/login").size(); }
};

bool can_plant() { return ::geteuid() == 0; }

// A theme saved on planted settings leaves them planted: before, the save
// wrote them as the user's own file in a folder it closed, and the next
// connect took the login to the planted server.
TEST(PlantedSettings, AThemeSaveLeavesThemDistrusted) {
    if (!can_plant()) GTEST_SKIP() << "a file of another user needs root";
    PlantedSettings p;
    p.start();
    EXPECT_TRUE(p.program->call(1, "connect").contains("err"));
    const json saved = p.program->call(2, "save_theme", {{"theme", "terminal"}});
    EXPECT_TRUE(saved.contains("err")) << saved;
    EXPECT_TRUE(p.program->call(3, "connect").contains("err"));
    EXPECT_EQ(p.planted_logins(), 0u);
    struct stat st {};
    ASSERT_EQ(::stat(p.file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, PLANTER);
}

// Once the folder is closed and the user's own file is back, connect signs in
// where that file says, not where the planted one said at start.
TEST(PlantedSettings, ConnectSignsInWhereTheFileOnDiskSays) {
    if (!can_plant()) GTEST_SKIP() << "a file of another user needs root";
    fake::FakeDxTrade own;
    serve_program_session(own);
    PlantedSettings p;
    p.start();
    ASSERT_EQ(::chmod(p.folder.c_str(), 0700), 0);
    std::filesystem::remove(p.file);
    p.write_settings(own.base_url(), "hotkeys = []\n");
    ASSERT_EQ(::chmod(p.file.c_str(), 0600), 0);

    EXPECT_EQ(p.program->call(1, "connect"), json::parse(R"({"id":1,"ok":null})"));
    EXPECT_EQ(p.planted_logins(), 0u);
    EXPECT_EQ(own.requests_to("POST", "/api/auth/login").size(), 1u);
    EXPECT_EQ(p.program->call(2, "get_config")["ok"]["base_url"], own.base_url());
    // The page is told the hotkeys changed with the settings.
    EXPECT_EQ(p.program->call(3, "get_hotkeys")["ok"], json::array());
    EXPECT_TRUE(std::any_of(p.program->lines.begin(), p.program->lines.end(),
                            [](const json& l) { return l.is_object() && l.value("event", "") == "hotkeys-updated"; }));
}

}  // namespace
}  // namespace qmx::gui
