#include "config/legacy_login.hpp"

#include <gtest/gtest.h>

#include "config/credentials.hpp"
#include "config/secret_service_store.hpp"
#include "config/test_support.hpp"

namespace qmx {
namespace {

const std::string BASE = "[broker]\nbase_url = \"https://dx.example\"\n";

// A login left in the file by an older version, moved through the real store.
class LegacyLogin : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("QMX_TEST_KEYRING_PASSWORD")) GTEST_SKIP() << "needs the keyring of scripts/with-keyring";
        std::filesystem::create_directories(file.parent_path());
        // Something other than what a test stores, to see whether it changed.
        ASSERT_TRUE(save_credentials("before", "before").has_value());
    }

    Config load(const std::string& text) {
        testing::write_file(file, text);
        auto c = load_config(file);
        EXPECT_TRUE(c.has_value()) << c.error().text;
        return c.value_or(Config{});
    }

    testing::TempDir dir;
    std::filesystem::path file = dir / "quillmex/config.toml";
};

TEST_F(LegacyLogin, BothKeysMoveToTheStoreAndLeaveTheFile) {
    Config c = load(BASE + "username = \"bob\"\npassword = \"hunter2\"\n");
    move_legacy_credentials(c, file);
    EXPECT_FALSE(c.broker.username || c.broker.password);
    EXPECT_EQ(load_credentials().value(), (Credentials{"bob", "hunter2"}));
    std::string rewritten = testing::read_file(file);
    EXPECT_EQ(rewritten.find("bob"), std::string::npos);
    EXPECT_NE(rewritten.find("[[hotkeys]]"), std::string::npos);  // defaults now written out
    EXPECT_EQ(load_config(file).value(), c);
}

// One key alone, or an empty one, is left where it is; the record holds
// neither either way.
TEST_F(LegacyLogin, AnIncompleteLoginStaysInTheFileUntouched) {
    for (const std::string extra :
         {"username = \"bob\"\n", "password = \"p\"\n", "username = \"bob\"\npassword = \"\"\n"}) {
        SCOPED_TRACE(extra);
        Config c = load(BASE + extra);
        move_legacy_credentials(c, file);
        EXPECT_FALSE(c.broker.username || c.broker.password);
        EXPECT_EQ(testing::read_file(file), BASE + extra);
        EXPECT_EQ(load_credentials().value(), (Credentials{"before", "before"}));
    }
}

TEST_F(LegacyLogin, AStoreThatRefusesLeavesTheFileForTheNextStart) {
    const std::string text = BASE + "username = \"bob\"\npassword = \"" + std::string(1281, 'p') + "\"\n";
    Config c = load(text);
    move_legacy_credentials(c, file);
    EXPECT_FALSE(c.broker.username || c.broker.password);
    EXPECT_EQ(testing::read_file(file), text);
}

// Any call reaching the store fails the test.
class UntouchableStore final : public CredentialStore {
public:
    std::expected<std::string, StoreError> read_secret(std::string_view) override {
        ADD_FAILURE() << "store read";
        return std::unexpected(StoreError::no_entry());
    }
    std::expected<void, StoreError> write_secret(std::string_view, std::string_view) override {
        ADD_FAILURE() << "store written";
        return {};
    }
};

TEST_F(LegacyLogin, AFileWithoutLoginTouchesNeitherStoreNorFile) {
    Config c = load(BASE);
    UntouchableStore store;
    move_legacy_credentials(c, file, store);
    EXPECT_EQ(testing::read_file(file), BASE);
}

}  // namespace
}  // namespace qmx
