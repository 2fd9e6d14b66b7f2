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
// password, without a prompt (gnome-keyring's own unlock call). Both go to
// the daemon directly, as when the desktop locks the keyring: the library's
// objects in this process are not told.
class LockedKeyring {
public:
    explicit LockedKeyring(const std::string& password) : password_(password) {
        service_ = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, nullptr);
        GVariant* alias = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "ReadAlias",
                               g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"));
        if (alias) {
            const gchar* path = nullptr;
            g_variant_get(alias, "(&o)", &path);
            path_ = path;
            g_variant_unref(alias);
        }
        const gchar* paths[] = {path_.c_str(), nullptr};
        GVariant* locked = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                                g_variant_new("(^ao)", paths), G_VARIANT_TYPE("(aoo)"));
        if (locked) g_variant_unref(locked);
    }
    LockedKeyring(const LockedKeyring&) = delete;
    LockedKeyring& operator=(const LockedKeyring&) = delete;
    ~LockedKeyring() {
        unlock();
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
            g_variant_new("(o@(oayays))", path_.c_str(), secret), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
        if (r) g_variant_unref(r);
        EXPECT_EQ(err, nullptr) << (err ? err->message : "");
        if (err) g_error_free(err);
        secret_value_unref(v);
    }

    // Asked of the daemon: a collection object loaded earlier in this
    // process may still show the state it was loaded with.
    bool locked() const {
        GVariant* r = call(path_.c_str(), "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"));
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
    GVariant* call(const char* path, const char* interface, const char* method, GVariant* args,
                   const GVariantType* reply) const {
        return g_dbus_connection_call_sync(bus(), "org.freedesktop.secrets", path, interface, method, args, reply,
                                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    }

    std::string password_;
    std::string path_ = "/";
    bool unlocked_ = false;
    SecretService* service_ = nullptr;
};

}  // namespace qmx::testing
