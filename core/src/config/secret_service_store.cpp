// Reading the alias by object path is of the library's path API.
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include "config/secret_service_store.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <mutex>

#include "base/utf8.hpp"

namespace qmx {

std::size_t utf16_length(std::string_view utf8) {
    std::size_t units = 0;
    for (char ch : utf8) {
        auto c = static_cast<unsigned char>(ch);
        if ((c & 0xC0) == 0x80) continue;  // continuation byte
        units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

namespace {

const SecretSchema CREDENTIAL_SCHEMA = {"org.quillmex.Credentials",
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

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GObjectUnref {
    void operator()(gpointer o) const { g_object_unref(o); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct SecretValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// No bus, no secrets service, a missing keyring, a locked collection or a
// dismissed prompt all mean the store cannot be reached; the rest is a
// failure of the store itself.
bool is_access_error(const GError& e) {
    if (e.domain == G_IO_ERROR) return true;
    if (e.domain == SECRET_ERROR) return e.code == SECRET_ERROR_IS_LOCKED;
    if (e.domain != G_DBUS_ERROR) return false;
    switch (e.code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_REPLY:
        case G_DBUS_ERROR_IO_ERROR:
        case G_DBUS_ERROR_BAD_ADDRESS:
        case G_DBUS_ERROR_ACCESS_DENIED:
        case G_DBUS_ERROR_AUTH_FAILED:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_TIMEOUT:
        case G_DBUS_ERROR_NO_NETWORK:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_TIMED_OUT:
        case G_DBUS_ERROR_UNKNOWN_METHOD:
        case G_DBUS_ERROR_UNKNOWN_OBJECT:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
        case G_DBUS_ERROR_SPAWN_FILE_INVALID: return true;
        default: return false;
    }
}

StoreError store_error(const GErrorPtr& e) {
    std::string why = e->message ? e->message : "unknown error";
    return is_access_error(*e) ? StoreError::no_access(why) : StoreError::failure(why);
}

// The Locked property of the collection at `path`, asked of the service
// itself: the library's collection objects keep the state they were loaded
// with, as their change signals only arrive through a main loop.
std::expected<bool, StoreError> collection_locked(SecretService* service, const char* path) {
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        g_dbus_proxy_get_connection(G_DBUS_PROXY(service)), g_dbus_proxy_get_name(G_DBUS_PROXY(service)), path,
        "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw);
    GErrorPtr err(raw);
    if (err) return std::unexpected(store_error(err));
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const bool locked = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return locked;
}

struct GFreeString {
    void operator()(gchar* s) const { g_free(s); }
};

// A lookup answers nothing both for a missing item and for a locked
// keyring. Tell the two apart by asking the default collection, afresh each
// time; a locked one gets the desktop's unlock prompt. True when it was
// unlocked just now.
std::expected<bool, StoreError> unlock_default_collection() {
    GError* raw = nullptr;
    GObjectPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw));
    GErrorPtr err(raw);
    if (err) return std::unexpected(store_error(err));
    std::unique_ptr<gchar, GFreeString> path(
        secret_service_read_alias_dbus_path_sync(service.get(), SECRET_COLLECTION_DEFAULT, nullptr, &raw));
    err.reset(raw);
    if (err) return std::unexpected(store_error(err));
    if (!path) return false;  // no default keyring: nothing can be stored in it
    auto locked = collection_locked(service.get(), path.get());
    if (!locked || !*locked) return locked;

    GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(service.get(), SECRET_COLLECTION_DEFAULT,
                                                                             SECRET_COLLECTION_NONE, nullptr, &raw));
    err.reset(raw);
    if (err) return std::unexpected(store_error(err));
    if (!collection) return false;
    GList* objects = g_list_append(nullptr, collection.get());
    gint unlocked = secret_service_unlock_sync(service.get(), objects, nullptr, nullptr, &raw);
    g_list_free(objects);
    err.reset(raw);
    if (err) return std::unexpected(store_error(err));
    if (unlocked == 0) return std::unexpected(StoreError::no_access("the default keyring is locked"));
    locked = collection_locked(service.get(), path.get());
    if (!locked) return std::unexpected(std::move(locked.error()));
    if (*locked) return std::unexpected(StoreError::no_access("the default keyring is locked"));
    return true;
}

SecretValuePtr lookup(const std::string& user, GErrorPtr& err) {
    GError* raw = nullptr;
    SecretValuePtr value(secret_password_lookup_binary_sync(&CREDENTIAL_SCHEMA, nullptr, &raw, "service",
                                                            CREDENTIAL_SERVICE.data(), "user", user.c_str(), nullptr));
    err.reset(raw);
    return value;
}

}  // namespace

std::expected<std::string, StoreError> SecretServiceStore::read_secret(std::string_view entry) {
    const std::string user(entry);
    GErrorPtr err;
    SecretValuePtr value = lookup(user, err);
    if (err) return std::unexpected(store_error(err));
    if (!value) {
        auto unlocked = unlock_default_collection();
        if (!unlocked) return std::unexpected(std::move(unlocked.error()));
        if (*unlocked) value = lookup(user, err);
        if (err) return std::unexpected(store_error(err));
        if (!value) return std::unexpected(StoreError::no_entry());
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    std::string secret(bytes ? bytes : "", bytes ? length : 0);
    if (!is_valid_utf8(secret)) return std::unexpected(StoreError::bad_encoding());
    return secret;
}

std::expected<void, StoreError> SecretServiceStore::write_secret(std::string_view entry, std::string_view secret) {
    if (!is_valid_utf8(secret)) return std::unexpected(StoreError::bad_encoding());
    if (utf16_length(secret) > MAX_SECRET_UTF16_UNITS) return std::unexpected(StoreError::too_long());
    const std::string user(entry);
    const std::string label = user + "." + std::string(CREDENTIAL_SERVICE);
    SecretValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    GError* raw = nullptr;
    secret_password_store_binary_sync(&CREDENTIAL_SCHEMA, SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(),
                                      nullptr, &raw, "service", CREDENTIAL_SERVICE.data(), "user", user.c_str(),
                                      nullptr);
    GErrorPtr err(raw);
    if (err) return std::unexpected(store_error(err));
    return {};
}

void SecretServiceStore::open() {
    // The library keeps the service it opened for every later call, until the
    // service leaves the bus. With its collections loaded, telling a locked
    // keyring from a missing entry needs no further set-up either.
    constexpr auto flags = static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION |
                                                           SECRET_SERVICE_LOAD_COLLECTIONS);
    GError* raw = nullptr;
    GObjectPtr<SecretService> service(secret_service_get_sync(flags, nullptr, &raw));
    GErrorPtr err(raw);
    if (!service) return;
    // The first lookup sets up the rest of the lookup path. An entry without
    // a name is never written, so this one finds nothing.
    GErrorPtr none;
    (void)lookup(std::string(), none);
}

namespace {

// Guards `installed`; held only while the pointer is copied or swapped.
std::mutex installed_mutex;
std::shared_ptr<CredentialStore> installed;

}  // namespace

std::shared_ptr<CredentialStore> current_credential_store() {
    std::lock_guard lock(installed_mutex);
    if (!installed) installed = std::make_shared<SecretServiceStore>();
    return installed;
}

std::shared_ptr<CredentialStore> install_credential_store(std::shared_ptr<CredentialStore> store) {
    std::lock_guard lock(installed_mutex);
    auto previous = std::move(installed);
    installed = std::move(store);
    return previous;
}

}  // namespace qmx
