// The throw-away keyring of scripts/with-keyring as tests handle it: locked
// and unlocked the way the desktop does, its state asked of the daemon.
#pragma once

#include <gtest/gtest.h>
// The D-Bus encoding of a secret is of the library's path API.
#ifndef SECRET_API_SUBJECT_TO_CHANGE
#define SECRET_API_SUBJECT_TO_CHANGE 1
#endif
#include <libsecret/secret.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace qmx::testing {

// The keyring's password, or none outside scripts/with-keyring.
inline std::optional<std::string> test_keyring_password() {
    const char* pw = std::getenv("QMX_TEST_KEYRING_PASSWORD");
    if (!pw) return std::nullopt;
    return std::string(pw) + "\n";  // the daemon got it through `echo`
}

// Locks the default collection and unlocks it again with the keyring's
// password, without a prompt (gnome-keyring's own unlock call).
class LockedKeyring {
public:
    explicit LockedKeyring(const std::string& password) : password_(password) {
        service_ = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, nullptr);
        collection_ = secret_collection_for_alias_sync(service_, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                                       nullptr, nullptr);
        GList* list = g_list_append(nullptr, collection_);
        secret_service_lock_sync(service_, list, nullptr, nullptr, nullptr);
        g_list_free(list);
    }
    LockedKeyring(const LockedKeyring&) = delete;
    LockedKeyring& operator=(const LockedKeyring&) = delete;
    ~LockedKeyring() {
        unlock();
        g_object_unref(collection_);
        g_object_unref(service_);
    }

    // What the unlock prompt does once the user accepts it; once only.
    void unlock() {
        if (std::exchange(unlocked_, true)) return;
        SecretValue* v = secret_value_new(password_.c_str(), -1, "text/plain");
        GVariant* secret = secret_service_encode_dbus_secret(service_, v);
        GError* err = nullptr;
        GVariant* r = g_dbus_connection_call_sync(
            bus(), "org.gnome.keyring", "/org/freedesktop/secrets",
            "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
            g_variant_new("(o@(oayays))", path(), secret), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
        if (r) g_variant_unref(r);
        EXPECT_EQ(err, nullptr) << (err ? err->message : "");
        if (err) g_error_free(err);
        secret_value_unref(v);
    }

    // Asked of the daemon: a collection object loaded earlier in this
    // process may still show the state it was loaded with.
    bool locked() const {
        GVariant* r = g_dbus_connection_call_sync(
            bus(), "org.freedesktop.secrets", path(), "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (!r) return false;
        GVariant* v = nullptr;
        g_variant_get(r, "(v)", &v);
        bool is_locked = g_variant_get_boolean(v);
        g_variant_unref(v);
        g_variant_unref(r);
        return is_locked;
    }

private:
    GDBusConnection* bus() const { return g_dbus_proxy_get_connection(G_DBUS_PROXY(service_)); }
    const char* path() const { return g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection_)); }

    std::string password_;
    bool unlocked_ = false;
    SecretService* service_ = nullptr;
    SecretCollection* collection_ = nullptr;
};

}  // namespace qmx::testing
