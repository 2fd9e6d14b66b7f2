// The settings' part in the credential store, run beside the window's start:
// the login an older version left in the file is moved once, the settings are
// handed over at once without it, and the store's work says when the move has
// ended, so no command reads the login or writes the file before it. Without
// a login to move the store is not reached at all.
#include "shell/start_settings.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>

#include "config/test_support.hpp"

namespace qmx::gui {
namespace {

using namespace std::chrono_literals;
using qmx::testing::read_file;
using qmx::testing::ScopedEnv;
using qmx::testing::TempDir;
using qmx::testing::write_file;

const std::string BASE = "[broker]\nbase_url = \"https://dx.example\"\n";
const std::string LOGIN = "username = \"trader\"\npassword = \"s3cret\"\n";

// An in-memory store that counts what reaches it; its writes can be held at
// a gate until the test lets them through.
class CountingStore final : public CredentialStore {
public:
    std::expected<std::string, StoreError> read_secret(std::string_view) override {
        std::lock_guard lock(mutex_);
        ++reads_;
        return std::unexpected(StoreError::no_entry());
    }
    std::expected<void, StoreError> write_secret(std::string_view entry, std::string_view secret) override {
        std::unique_lock lock(mutex_);
        ++writes_waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_gate_; });
        --writes_waiting_;
        if (refuse_) return std::unexpected(StoreError::no_access("refused"));
        secrets_[std::string(entry)] += std::string(secret) + ";";
        return {};
    }
    void open() override {
        std::lock_guard lock(mutex_);
        ++opens_;
    }

    void hold_writes() { set_gate(false); }
    void release_writes() { set_gate(true); }
    void refuse() {
        std::lock_guard lock(mutex_);
        refuse_ = true;
    }
    bool wait_for_held_write() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return writes_waiting_ > 0; });
    }
    // Every secret written per entry, in order, each followed by ';'.
    std::map<std::string, std::string> secrets() {
        std::lock_guard lock(mutex_);
        return secrets_;
    }
    int reads() {
        std::lock_guard lock(mutex_);
        return reads_;
    }
    int opens() {
        std::lock_guard lock(mutex_);
        return opens_;
    }

private:
    void set_gate(bool open) {
        std::lock_guard lock(mutex_);
        open_gate_ = open;
        changed_.notify_all();
    }

    std::mutex mutex_;  // guards everything below
    std::condition_variable changed_;
    bool open_gate_ = true;
    bool refuse_ = false;
    int writes_waiting_ = 0;
    int reads_ = 0;
    int opens_ = 0;
    std::map<std::string, std::string> secrets_;
};

class StartSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(dir / "quillmex"); }

    TempDir dir;
    ScopedEnv appdata{"APPDATA", dir.path().string()};
    std::filesystem::path file = dir / "quillmex/config.toml";
    std::shared_ptr<CountingStore> store = std::make_shared<CountingStore>();
};

TEST_F(StartSettingsTest, TheLegacyLoginIsMovedOnceWhileTheSettingsAreHandedOverAtOnce) {
    write_file(file, BASE + LOGIN);
    StartSettings start;
    store->hold_writes();
    start.start_store_work(store);
    ASSERT_TRUE(store->wait_for_held_write());

    // The move is held up in the store: the settings come all the same, and
    // the work is not done while the file still holds the login.
    std::optional<Config> settings = start.hand_over();
    ASSERT_TRUE(settings);
    EXPECT_FALSE(settings->broker.username || settings->broker.password);
    EXPECT_EQ(settings->broker.base_url, "https://dx.example");
    std::shared_future<void> done = start.store_work();
    EXPECT_EQ(done.wait_for(200ms), std::future_status::timeout);
    EXPECT_NE(read_file(file).find("s3cret"), std::string::npos);
    store->release_writes();
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);

    EXPECT_EQ(store->secrets(), (std::map<std::string, std::string>{{"username", "trader;"}, {"password", "s3cret;"}}));
    std::string rewritten = read_file(file);
    EXPECT_EQ(rewritten.find("s3cret"), std::string::npos) << rewritten;
    EXPECT_NE(rewritten.find("[[hotkeys]]"), std::string::npos) << rewritten;
    EXPECT_EQ(store->opens(), 1);
    EXPECT_EQ(store->reads(), 0);
}

// Without a complete login in the file, or without a loadable file, the
// store is not reached at all: a store that never answers cannot hold the
// start, and there is nothing to wait for.
TEST_F(StartSettingsTest, WithoutALegacyLoginTheStoreIsNotReached) {
    const std::optional<std::string> files[] = {BASE, BASE + "username = \"trader\"\n", std::nullopt,
                                                "[broker\nusername = \"u\"\npassword = \"p\"\n"};
    for (const auto& text : files) {
        SCOPED_TRACE(text.value_or("(no file)"));
        std::filesystem::remove(file);
        if (text) write_file(file, *text);
        auto counted = std::make_shared<CountingStore>();
        StartSettings start;
        start.start_store_work(counted);
        EXPECT_EQ(start.store_work().wait_for(0s), std::future_status::ready);
        std::optional<Config> settings = start.finish();
        EXPECT_EQ(settings.has_value(), text == BASE || text == BASE + "username = \"trader\"\n");
        if (settings) {
            EXPECT_FALSE(settings->broker.username || settings->broker.password);
        }
        EXPECT_TRUE(counted->secrets().empty());
        EXPECT_EQ(counted->reads(), 0);
        EXPECT_EQ(counted->opens(), 0);
        EXPECT_EQ(text ? read_file(file) : std::string(), text.value_or(""));
        EXPECT_EQ(std::filesystem::exists(file), text.has_value());
    }
}

TEST_F(StartSettingsTest, AStoreThatRefusesKeepsTheFileButTheSettingsHoldNoLogin) {
    write_file(file, BASE + LOGIN);
    store->refuse();
    StartSettings start;
    start.start_store_work(store);
    std::optional<Config> settings = start.finish();
    ASSERT_TRUE(settings);
    EXPECT_FALSE(settings->broker.username || settings->broker.password);
    EXPECT_EQ(read_file(file), BASE + LOGIN);
}

// A login planted with settings another user can change is never stored,
// and the file is not rewritten as the user's own.
TEST_F(StartSettingsTest, ALoginInSettingsOthersCanWriteIsNotMoved) {
    write_file(file, BASE + LOGIN);
    ASSERT_EQ(::chmod(file.parent_path().c_str(), 0777), 0);
    StartSettings start;
    start.start_store_work(store);
    std::optional<Config> settings = start.finish();
    ASSERT_TRUE(settings);
    EXPECT_FALSE(settings->broker.username || settings->broker.password);
    EXPECT_TRUE(store->secrets().empty());
    EXPECT_EQ(store->opens(), 0);
    EXPECT_EQ(read_file(file), BASE + LOGIN);
}

// A thread that cannot be started (here: a stack larger than any address
// space) must not end the start: the move is done in place instead.
TEST_F(StartSettingsTest, WithoutAThreadTheLoginIsStillMoved) {
    write_file(file, BASE + LOGIN);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        StartSettings start;
        // Every new thread asks for more address space than a process has;
        // an earlier thread's cached stack cannot serve it.
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        pthread_attr_setstacksize(&huge, std::size_t{1} << 46);
        if (pthread_setattr_default_np(&huge) != 0) _exit(2);
        start.start_store_work(store);
        std::optional<Config> settings = start.finish();
        bool moved = settings && !settings->broker.password && store->secrets().size() == 2;
        _exit(moved ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the start ended on a signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(file).find("s3cret"), std::string::npos) << read_file(file);
}

}  // namespace
}  // namespace qmx::gui
