// These tests talk to a real Secret Service daemon: the throw-away keyring
// that scripts/with-keyring starts. Outside it they skip, so that they never
// clear a developer's real login.
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include "config/credentials.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>

#include "config/secret_service_store.hpp"
#include "config/keyring_test_support.hpp"
#include "config/test_support.hpp"

namespace qmx {
namespace {

// The store's item layout, as another program on the desktop would see it.
const SecretSchema SCHEMA = {"org.quillmex.Credentials",
                             SECRET_SCHEMA_NONE,
                             {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                              {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                              {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                             0,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr,
                             nullptr};

// Clearing an entry that does not exist sets no error, so this works on an empty keyring as well.
// A failed ASSERT leaves only this helper, not the test that called it.
void remove_entry(const char* user) {
    GError* err = nullptr;
    secret_password_clear_sync(&SCHEMA, nullptr, &err, "service", "quillmex", "user", user, nullptr);
    ASSERT_EQ(err, nullptr) << err->message;
}

// Goes to libsecret directly, past the project's own store, to plant bytes as some other program
// might. The length is passed along, so the bytes need not end in a NUL.
void store_raw(const char* user, std::string_view bytes) {
    GError* err = nullptr;
    SecretValue* v = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream");
    secret_password_store_binary_sync(&SCHEMA, SECRET_COLLECTION_DEFAULT, "raw", v, nullptr, &err, "service",
                                      "quillmex", "user", user, nullptr);
    // Released before the check, because a failing ASSERT returns at once and would leak the
    // value.
    secret_value_unref(v);
    ASSERT_EQ(err, nullptr) << err->message;
}

// Asked over D-Bus directly: libsecret's search leaks a little per call.
std::string label_of(const char* user) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GVariantBuilder attrs;
    g_variant_builder_init(&attrs, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attrs, "{ss}", "service", "quillmex");
    g_variant_builder_add(&attrs, "{ss}", "user", user);
    // The argument tuple is a floating reference that the call takes over, so it is not released
    // here. A failed call gives null, which ends as an empty label.
    GVariant* found = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "SearchItems",
        g_variant_new("(a{ss})", &attrs), G_VARIANT_TYPE("(aoao)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    std::string label;
    GVariant* unlocked = found ? g_variant_get_child_value(found, 0) : nullptr;
    // Only a single unlocked match yields a label. No match, or duplicates left by repeated saves,
    // give an empty text and fail the caller's comparison.
    if (unlocked && g_variant_n_children(unlocked) == 1) {
        const gchar* path = nullptr;
        // The `&` in the format borrows the path from `unlocked` instead of copying it, so
        // `unlocked` has to live until the second call is done.
        g_variant_get_child(unlocked, 0, "&o", &path);
        GVariant* prop = g_dbus_connection_call_sync(
            bus, "org.freedesktop.secrets", path, "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.freedesktop.Secret.Item", "Label"), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (prop) {
            GVariant* v = nullptr;
            g_variant_get(prop, "(v)", &v);
            // Copied into the string before the variant that owns the characters is released.
            label = g_variant_get_string(v, nullptr);
            g_variant_unref(v);
            g_variant_unref(prop);
        }
    }
    if (unlocked) g_variant_unref(unlocked);
    if (found) g_variant_unref(found);
    g_object_unref(bus);
    return label;
}

class StoredLogin : public ::testing::Test {
protected:
    // Each test starts with neither entry present. The check for the throw-away keyring has to
    // come before the removals, or a run outside it would delete a real login.
    void SetUp() override {
        auto pw = testing::test_keyring_password();
        if (!pw) GTEST_SKIP() << "needs the throw-away keyring of scripts/with-keyring";
        keyring_password = *pw;
        remove_entry("username");
        remove_entry("password");
    }
    void TearDown() override {
        // TearDown runs even after a skip in SetUp; an empty password then means that this is not
        // the test keyring and nothing may be removed.
        if (keyring_password.empty()) return;
        remove_entry("username");
        remove_entry("password");
    }
    std::string keyring_password;
};

TEST_F(StoredLogin, NothingStoredFailsOnTheUserName) {
    auto r = load_credentials();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(),
              "config error: Failed to load username from keyring: No matching entry found in secure storage");
}

TEST_F(StoredLogin, OnlyTheUserNameStoredFailsOnThePassword) {
    ASSERT_TRUE(SecretServiceStore().write_secret("username", "bob").has_value());
    EXPECT_EQ(load_credentials().error(),
              CoreError::config("Failed to load password from keyring: No matching entry found in secure storage"));
}

TEST_F(StoredLogin, SavedLoginLoadsBackUnchanged) {
    // The logins are saved one over the other without clearing in between, so every round after
    // the first also tests replacement, including that of a long text by a shorter one.
    const std::pair<std::string, std::string> logins[] = {
        {"bob", "hunter2"},
        {"", ""},                                                    // empty secrets are secrets too
        {"\xF0\x9F\x98\x80 j\xC3\xBCrgen", std::string("a\0b", 3)},  // beyond the BMP; an embedded NUL
        {"replaced", "again"},
    };
    for (const auto& [user, pass] : logins) {
        ASSERT_TRUE(save_credentials(user, pass).has_value()) << user;
        EXPECT_EQ(load_credentials().value(), (Credentials{user, pass}));
    }
    // label_of answers only for exactly one match, so these lines also show that four saves left
    // one item per entry.
    EXPECT_EQ(label_of("username"), "username.quillmex");
    EXPECT_EQ(label_of("password"), "password.quillmex");
}

// The limit counts UTF-16 code units, as the Windows store does: 1280 fit,
// 1281 do not, and a character beyond the BMP counts twice.
TEST_F(StoredLogin, PasswordBeyondThePlatformLimitLeavesTheUserNameStored) {
    const std::string emoji = "\xF0\x9F\x98\x80";
    std::string fits;
    // 640 characters of two code units each make 1280, the most that fits. They are also 2560
    // bytes of UTF-8, so a limit counted in characters or in bytes would behave differently.
    for (int i = 0; i < 640; ++i) fits += emoji;
    ASSERT_TRUE(save_credentials("u", fits).has_value());
    EXPECT_EQ(load_credentials().value().password, fits);
    // A different password that fits, so that the load after the failed save can tell the old one
    // was kept.
    ASSERT_TRUE(save_credentials("u", std::string(1280, 'x')).has_value());

    // 1281 units, one too many. The user name has been written by then and is not rolled back, so
    // the load below finds the new name beside the old password.
    auto r = save_credentials("new-user", fits + "x");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), CoreError::config("Failed to save password to keyring: Attribute 'password encoded as UTF-16' "
                                           "is longer than platform limit of 2560 chars"));
    EXPECT_EQ(load_credentials().value(), (Credentials{"new-user", std::string(1280, 'x')}));

    // The same limit holds for the user name, and the store's message says `password` there too.
    EXPECT_EQ(save_credentials(std::string(1281, 'u'), "p").error().text,
              "Failed to save username to keyring: Attribute 'password encoded as UTF-16' is longer than platform "
              "limit of 2560 chars");
}

TEST_F(StoredLogin, StoredBytesThatAreNotUtf8AreRefusedOnLoad) {
    // No password is stored, and none is needed: the load stops at the user name.
    store_raw("username", "\xFF\xFE");
    EXPECT_EQ(load_credentials().error().text, "Failed to load username from keyring: Data is not UTF-8 encoded");
}

// A locked keyring answers lookups with nothing at all; that must not read
// as "nothing stored".
TEST_F(StoredLogin, LockedKeyringIsNoAccessNotAMissingEntry) {
    ASSERT_TRUE(save_credentials("bob", "hunter2").has_value());
    {
        testing::LockedKeyring locked(keyring_password);
        ASSERT_TRUE(locked.locked());
        auto load = load_credentials();
        ASSERT_FALSE(load.has_value());
        // rfind from position 0 tests for a prefix; the rest of the message comes from the
        // platform and is not pinned down.
        EXPECT_EQ(load.error().text.rfind(
                      "Failed to load username from keyring: Couldn't access platform secure storage: ", 0),
                  0u)
            << load.error().text;
        auto save = save_credentials("eve", "x");
        ASSERT_FALSE(save.has_value());
        EXPECT_EQ(
            save.error().text.rfind("Failed to save username to keyring: Couldn't access platform secure storage: ", 0),
            0u)
            << save.error().text;
    }
    // With the lock gone the first login is back whole, so the refused save changed neither entry.
    EXPECT_EQ(load_credentials().value(), (Credentials{"bob", "hunter2"}));
}

// Once the store was opened (the service and its collections loaded), a
// keyring locked later is still told apart from a missing entry, for every
// entry, and still once unlocked again.
TEST_F(StoredLogin, KeyringLockedAfterTheStoreOpenedIsStillNoAccess) {
    ASSERT_TRUE(save_credentials("bob", "hunter2").has_value());
    SecretServiceStore store;
    store.open();
    ASSERT_EQ(store.read_secret("password").value(), "hunter2");
    // The second round locks a keyring this same store has already seen locked and unlocked, which
    // would catch a lock state remembered from the first.
    for (int round = 0; round < 2; ++round) {
        testing::LockedKeyring locked(keyring_password);
        ASSERT_TRUE(locked.locked());
        // `never-written` belongs in the list because a locked keyring cannot show that an entry
        // is absent; only after the unlock may the answer be NoEntry.
        for (const char* entry : {"username", "password", "never-written"}) {
            auto read = store.read_secret(entry);
            ASSERT_FALSE(read.has_value()) << entry;
            EXPECT_EQ(read.error().kind, StoreError::Kind::NoAccess) << entry << ": " << read.error().text;
        }
        locked.unlock();
        EXPECT_EQ(store.read_secret("password").value(), "hunter2");
        EXPECT_EQ(store.read_secret("never-written").error().kind, StoreError::Kind::NoEntry);
    }
}

// Runs in a fresh child process: the bus connection is made once per process.
TEST(SecretServiceStore, NoSessionBusIsNoAccess) {
    // The threadsafe style runs the test program anew for the child instead of only forking, so no
    // bus connection is carried over. The child inherits the address set below, a socket path
    // where nothing listens.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::TempDir dir;
    testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
    // The child exits with 0 whether or not the load fails, so it is the pattern matched against
    // its stderr that decides the test.
    EXPECT_EXIT(
        {
            auto r = load_credentials();
            std::fprintf(stderr, "%s\n", r ? "loaded" : r.error().text.c_str());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "Failed to load username from keyring: Couldn't access platform secure storage: Could not connect");
}

// Stands in for the store; counts what the seam is asked.
class RecordingStore final : public CredentialStore {
public:
    std::vector<std::string> calls;
    // Reads with a deadline arrive here too, through the base class's default read_secret_before.
    std::expected<std::string, StoreError> read_secret(std::string_view entry) override {
        calls.push_back("read " + std::string(entry));
        return std::unexpected(StoreError::no_access("test"));
    }
    std::expected<void, StoreError> write_secret(std::string_view entry, std::string_view) override {
        calls.push_back("write " + std::string(entry));
        // The user name is accepted so that a save gets as far as the password and its error can
        // be seen.
        if (entry == "password") return std::unexpected(StoreError::failure("test"));
        return {};
    }
};

// Other layers' tests replace the store for the whole process.
TEST(CredentialSeam, InstalledStoreServesTheNoArgumentCalls) {
    auto fake = std::make_shared<RecordingStore>();
    auto previous = install_credential_store(fake);
    EXPECT_EQ(load_credentials().error().text,
              "Failed to load username from keyring: Couldn't access platform secure storage: test");
    EXPECT_EQ(save_credentials("u", "p").error().text,
              "Failed to save password to keyring: Platform secure storage failure: test");
    // Put back before the last check, so that later tests get the former store; the local pointer
    // keeps the fake alive for reading its calls.
    install_credential_store(previous);
    // No `read password`: the load gave up after the user name failed.
    EXPECT_EQ(fake->calls, (std::vector<std::string>{"read username", "write username", "write password"}));
}

TEST(CredentialSeam, Utf16LengthCountsSurrogatePairsTwice) {
    EXPECT_EQ(utf16_length(""), 0u);
    EXPECT_EQ(utf16_length("abc"), 3u);
    // Two and three bytes of UTF-8, yet one code unit each; the four-byte character below takes
    // two.
    EXPECT_EQ(utf16_length("\xC3\xBC\xE2\x82\xAC"), 2u);  // ü€
    EXPECT_EQ(utf16_length("\xF0\x9F\x98\x80"), 2u);
}

}  // namespace
}  // namespace qmx
