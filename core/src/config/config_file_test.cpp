/*
 * Exercises finding, loading and saving the settings against real files in a temporary folder. The
 * fixture redirects APPDATA there, so calls without a path resolve to its file member, and tests
 * of the fallbacks override the variables again in inner scopes. Most tests arrange the disk
 * first, call load_config or save, then compare the exact error text or look at modes and names on
 * disk. The last test puts settings_distrust through a table of owners and modes.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "config/config.hpp"
#include "config/file_io.hpp"
#include "config/test_support.hpp"

namespace qmx {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

Config minimal() { return testing::minimal_config(); }

// The mask drops the file type bits and keeps the permissions: a regular file's 0100600 becomes
// 0600. stat follows symlinks, so a link reports its target's mode. When stat fails the test is
// marked failed and the zeroed struct gives 0.
mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // directory_iterator promises no order, so the names are sorted to make them comparable with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// Each test points the settings folder at its own temporary APPDATA.
class ConfigFile : public ::testing::Test {
protected:
    // The order of these members matters: the two below are initialized from dir, and appdata is
    // destroyed before dir.
    TempDir dir;
    ScopedEnv appdata{"APPDATA", dir.path().string()};
    // Only a path: neither the file nor its quillmex folder exists until a test or a save creates
    // it.
    std::filesystem::path file = dir.path() / "quillmex" / "config.toml";
};

TEST_F(ConfigFile, PathFollowsAppdataThenXdgThenHome) {
    ScopedEnv xdg("XDG_CONFIG_HOME", "/xdg/conf");
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(config_path().value(), file);
    {
        // The byte FF never occurs in UTF-8, so this APPDATA counts as unset and the XDG folder is
        // next in line.
        ScopedEnv bad("APPDATA", std::string("/not\xFFutf8"));
        EXPECT_EQ(config_path().value(), "/xdg/conf/quillmex/config.toml");
    }
    ScopedEnv no_appdata("APPDATA", std::nullopt);
    EXPECT_EQ(config_path().value(), "/xdg/conf/quillmex/config.toml");
    {
        // "conf" is not absolute, so it is skipped and HOME decides.
        ScopedEnv relative("XDG_CONFIG_HOME", "conf");
        EXPECT_EQ(config_path().value(), "/home/u/.config/quillmex/config.toml");
    }
    ScopedEnv no_xdg("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(config_path().value(), "/home/u/.config/quillmex/config.toml");
}

TEST_F(ConfigFile, NoFolderToBeFoundFailsPathLoadAndSave) {
    // All three have to be unset: with any usable one left, the save below would write into a real
    // folder.
    ScopedEnv a("APPDATA", std::nullopt), x("XDG_CONFIG_HOME", std::nullopt), h("HOME", std::nullopt);
    const auto expected = CoreError::config("Cannot determine APPDATA directory");
    EXPECT_EQ(config_path().error(), expected);
    EXPECT_EQ(load_config().error(), expected);
    EXPECT_EQ(minimal().save().error(), expected);
    EXPECT_EQ(expected.display(), "config error: Cannot determine APPDATA directory");
}

TEST_F(ConfigFile, MissingFileNamesThePathTwiceAndCreatesNothing) {
    auto r = load_config();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text,
              "Config file not found: " + file.string() + ". Copy config.example.toml to " + file.string());
    // A failed load must not leave the settings folder behind.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "quillmex"));
}

TEST_F(ConfigFile, UnreadableFilesFailToRead) {
    std::filesystem::create_directories(file);  // a folder where the file should be
    EXPECT_EQ(load_config().error().text, "Failed to read " + file.string() + ": Is a directory (os error 21)");
    std::filesystem::remove(file);
    // C3 opens a two-byte sequence, but 28 is a plain "(" and cannot continue it. The TOML around
    // it is well formed, so the encoding alone is what fails.
    testing::write_file(file, "[broker]\nbase_url = \"\xC3\x28\"\n");
    EXPECT_EQ(load_config().error().text, "Failed to read " + file.string() + ": stream did not contain valid UTF-8");
}

// Only a regular file of at most MAX_SETTINGS_FILE_BYTES is read, and a
// FIFO in its place is not waited on: each fails the load.
TEST_F(ConfigFile, OnlyASmallRegularFileIsRead) {
    std::filesystem::create_directories(file.parent_path());
    const std::string settings = "[broker]\nbase_url = \"u\"\n";
    const std::string read_failure = "Failed to read " + file.string() + ": ";

    // Fills up to exactly size bytes with a TOML comment, so the content stays parseable. The
    // settings take 24 bytes; for 1048576 that leaves 1048551 "#" and the final newline. One byte
    // more must be refused.
    auto padded = [&](std::size_t size) { return settings + std::string(size - settings.size() - 1, '#') + "\n"; };
    testing::write_file(file, padded(MAX_SETTINGS_FILE_BYTES));
    EXPECT_TRUE(load_config().has_value());
    testing::write_file(file, padded(MAX_SETTINGS_FILE_BYTES + 1));
    EXPECT_EQ(load_config().error().text, read_failure + "larger than 1048576 bytes");

    std::filesystem::remove(file);
    // The link leads to a character device, so the refusal shows that the file type is judged on
    // what the link points to, not on the link.
    std::filesystem::create_symlink("/dev/null", file);
    EXPECT_EQ(load_config().error().text, read_failure + "not a regular file");

    std::filesystem::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    // Run on its own thread because opening a FIFO for reading normally blocks until a writer
    // appears. Waiting with a limit turns such a hang into a failure. The thread still has to be
    // released, since the future's get() and destructor both wait for it.
    auto loading = std::async(std::launch::async, [] { return load_config(); });
    if (loading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Opening the other end releases the waiting load, so the test ends.
        int writer = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
        ADD_FAILURE() << "the load waits on the FIFO";
    }
    EXPECT_EQ(loading.get().error().text, read_failure + "not a regular file");
}

TEST_F(ConfigFile, BadContentFailsToParseWithTheReadersReason) {
    std::filesystem::create_directories(file.parent_path());
    // Valid TOML without the broker section, so the file passes the read and UTF-8 checks and
    // fails in the parser, whose reason follows the path.
    testing::write_file(file, "[account]\n");
    EXPECT_EQ(load_config().error(),
              CoreError::config("Failed to parse " + file.string() + ": missing field `broker`"));
}

TEST_F(ConfigFile, SaveThenLoadGivesTheSameSettings) {
    Config c = minimal();
    c.theme = "terminal";
    c.account = {"ACC-1", true};
    // Both optional numbers are set. As -0.01 has no exact binary form, equality after the trip
    // needs the file to carry enough digits.
    c.hotkeys.push_back({"Ctrl+Z", "close_position", 3.5, -0.01});
    ASSERT_TRUE(c.save().has_value());
    EXPECT_EQ(load_config().value(), c);
    EXPECT_EQ(load_config(file).value(), c);
}

// The folder is private; the file is the user's alone after every save,
// whatever mode it had; nothing is left beside the file after a save.
TEST_F(ConfigFile, SaveCreatesAPrivateFolderAndReplacesTheFileWhole) {
    ASSERT_TRUE(minimal().save().has_value());
    EXPECT_EQ(mode_of(file.parent_path()), 0700u);
    EXPECT_EQ(mode_of(file), 0600u);

    // Loosened on purpose: the 0600 expected after the save cannot come from the mode the file had
    // before.
    ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
    testing::write_file(file, std::string(100000, '#'));  // longer than what replaces it
    Config c = minimal();
    c.theme = "metal";
    ASSERT_TRUE(c.save().has_value());
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(load_config().value(), c);
    // A temporary file left in the folder would appear as a second name here.
    EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{"config.toml"});
}

// A settings folder an older version left open to others is closed at the
// next save; the folders above it are not the program's to change.
TEST_F(ConfigFile, SaveClosesAnOpenSettingsFolderToOthers) {
    std::filesystem::create_directories(file.parent_path());
    // Modes are set with chmod because those of newly created folders depend on the umask. Both
    // folders start at 0755, and only the settings folder may change.
    ASSERT_EQ(::chmod(file.parent_path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_TRUE(minimal().save().has_value());
    EXPECT_EQ(mode_of(file.parent_path()), 0700u);
    EXPECT_EQ(mode_of(dir.path()), 0755u);
}

TEST_F(ConfigFile, SaveToAGivenPathCreatesEveryMissingFolder) {
    auto target = dir.path() / "a" / "b" / "settings.toml";
    ASSERT_TRUE(minimal().save(target).has_value());
    EXPECT_EQ(load_config(target).value(), minimal());
    // A given path replaces the default one; nothing is written to the APPDATA place as well.
    EXPECT_FALSE(std::filesystem::exists(file));
}

// A symlinked settings file (dotfiles) stays a link to the replaced file.
TEST_F(ConfigFile, SaveThroughASymlinkReplacesItsTarget) {
    auto real = dir.path() / "real.toml";
    // "old" is not valid settings text, so loading real.toml below succeeds only if the save
    // reached the link's target.
    testing::write_file(real, "old");
    std::filesystem::create_directories(file.parent_path());
    std::filesystem::create_symlink(real, file);
    ASSERT_TRUE(minimal().save().has_value());
    EXPECT_TRUE(std::filesystem::is_symlink(file));
    EXPECT_EQ(load_config(real).value(), minimal());
}

TEST_F(ConfigFile, AFileWhereTheFolderBelongsFailsToCreateIt) {
    auto blocker = dir.path() / "blocker";
    testing::write_file(blocker, "");
    // APPDATA now names a regular file, so quillmex cannot be created beneath it. The system's
    // reason is ENOTDIR, number 20 on Linux.
    ScopedEnv appdata_file("APPDATA", blocker.string());
    EXPECT_EQ(minimal().save().error(),
              CoreError::config("Failed to create config directory " + (blocker / "quillmex").string() +
                                ": Not a directory (os error 20)"));
}

TEST_F(ConfigFile, AFolderAtTheFilePathFailsToWriteAndLeavesNoTemporaryFile) {
    // Creates config.toml itself as a folder. The single name expected at the end is that folder,
    // still in place, with no temporary file next to it.
    std::filesystem::create_directories(file);
    EXPECT_EQ(minimal().save().error(),
              CoreError::config("Failed to write " + file.string() + ": Is a directory (os error 21)"));
    EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{"config.toml"});
}

TEST_F(ConfigFile, RefreshBeyondTomlIntegersFailsAndWritesNothing) {
    Config c = minimal();
    // The largest unsigned 64-bit value. TOML integers are signed 64-bit and end at
    // 9223372036854775807, so it cannot be written.
    c.tui.refresh_ms = 18446744073709551615ULL;
    auto r = c.save();
    ASSERT_FALSE(r.has_value());
    // rfind with position 0 can match only at the start, which makes this a prefix test; the
    // reason after the prefix is left open.
    EXPECT_EQ(r.error().text.rfind("Failed to serialize config: ", 0), 0u) << r.error().text;
    EXPECT_FALSE(std::filesystem::exists(file));
}

// Settings another user owns or can write never lead to a login; the reason
// names the path and the fix.
TEST_F(ConfigFile, SettingsOthersCanChangeAreDistrusted) {
    const auto folder = file.parent_path();
    const std::string tail = "; the login is not sent on settings another user can change. ";
    struct Case {
        const char* name;
        mode_t folder_mode, file_mode;
        uid_t folder_owner, file_owner;  // 0: the test's own user
        std::string reason;              // empty: trusted
    };
    // A user id other than the test's own; no account with that id needs to exist.
    const uid_t other = ::geteuid() + 4242;
    // Being readable by others is accepted, while a write bit for group or others is not: 0755
    // passes and 0775 fails. The cases that change an owner come last, because without root they
    // skip the rest of the test, and by then the mode cases have run.
    const Case cases[] = {
        {"the user's own, closed", 0700, 0600, 0, 0, ""},
        {"readable by others", 0755, 0644, 0, 0, ""},
        {"a folder anyone can write", 0777, 0600, 0, 0,
         "The settings folder " + folder.string() + " can be written by other users" + tail + "Run: chmod go-w " +
             folder.string()},
        {"a group-writable folder", 0775, 0600, 0, 0,
         "The settings folder " + folder.string() + " can be written by other users" + tail + "Run: chmod go-w " +
             folder.string()},
        {"a file anyone can write", 0700, 0666, 0, 0,
         "The settings file " + file.string() + " can be written by other users" + tail + "Run: chmod go-w " +
             file.string()},
        {"a folder of another user", 0700, 0600, other, 0,
         "The settings folder " + folder.string() + " belongs to another user (uid " + std::to_string(other) + ")" +
             tail + "Make it yours (chown) or remove it and save the settings again."},
        {"a file of another user", 0700, 0600, 0, other,
         "The settings file " + file.string() + " belongs to another user (uid " + std::to_string(other) + ")" + tail +
             "Make it yours (chown) or remove it and save the settings again."},
    };
    EXPECT_EQ(settings_distrust(file), std::nullopt) << "nothing there yet";
    std::filesystem::create_directories(folder);
    testing::write_file(file, "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Modes are set anew for each case, so none depends on the one before.
        ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);
        ASSERT_EQ(::chmod(file.c_str(), c.file_mode), 0);
        const uid_t me = ::geteuid();
        // A group id of -1 tells chown to leave the group alone. Owner 0 in the table means no
        // change, so the mode cases need no root.
        if (c.folder_owner && ::chown(folder.c_str(), c.folder_owner, static_cast<gid_t>(-1)) != 0)
            GTEST_SKIP() << "giving a folder to another user needs root";
        if (c.file_owner && ::chown(file.c_str(), c.file_owner, static_cast<gid_t>(-1)) != 0)
            GTEST_SKIP() << "giving a file to another user needs root";
        // No reason at all is turned into the empty text, which lets one comparison serve both
        // kinds of case.
        EXPECT_EQ(settings_distrust(file).value_or(""), c.reason);
        // Ownership goes back to the test's user so that the next case starts from its own files.
        ASSERT_EQ(::chown(folder.c_str(), me, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(::chown(file.c_str(), me, static_cast<gid_t>(-1)), 0);
    }
}

}  // namespace
}  // namespace qmx
