// Reading the alias by object path is of the library's path API.
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include "config/secret_service_store.hpp"

#include <libsecret/secret.h>

#include <array>
#include <charconv>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>

#include "base/try_assign.hpp"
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

// Gives up every library call of one use of the store at its deadline, by
// cancelling them: the bus would let each call wait 25 s, and one that is
// never answered (a hung daemon, a keyring stuck on a prompt) holds its
// caller that long.
class AnswerDeadline {
public:
    explicit AnswerDeadline(StoreDeadline deadline) : cancellable_(g_cancellable_new()) {
        const auto left = deadline - std::chrono::steady_clock::now();
        seconds_ = std::chrono::ceil<std::chrono::seconds>(left).count();
        if (left <= left.zero()) {
            g_cancellable_cancel(cancellable_.get());
            return;
        }
        try {
            timer_ = std::jthread([cancellable = cancellable_.get(), deadline](std::stop_token stop) {
                std::mutex mutex;
                std::condition_variable_any woken;
                std::unique_lock lock(mutex);
                woken.wait_until(lock, stop, deadline, [] { return false; });
                if (!stop.stop_requested()) g_cancellable_cancel(cancellable);
            });
        } catch (const std::system_error&) {
            // No thread to keep the bound: give up at once rather than wait without one.
            g_cancellable_cancel(cancellable_.get());
        }
    }
    AnswerDeadline(const AnswerDeadline&) = delete;
    AnswerDeadline& operator=(const AnswerDeadline&) = delete;

    GCancellable* cancellable() const { return cancellable_.get(); }

    // A call given up at the deadline says so; any other keeps its reason.
    StoreError error(const GErrorPtr& e) const {
        if (!g_cancellable_is_cancelled(cancellable_.get())) return store_error(e);
        std::array<char, 24> digits{};
        auto end = std::to_chars(digits.data(), digits.data() + digits.size(), seconds_ > 0 ? seconds_ : 0).ptr;
        return StoreError::no_access("the Secret Service (org.freedesktop.secrets) did not answer within " +
                                     std::string(digits.data(), end) + " s");
    }

private:
    GObjectPtr<GCancellable> cancellable_;
    long long seconds_ = 0;
    std::jthread timer_;  // joined before the cancellable it uses is released
};

StoreDeadline default_deadline() { return std::chrono::steady_clock::now() + STORE_USE_BOUND; }

// The Locked property of the collection at `path`, asked of the service
// itself: the library's collection objects keep the state they were loaded
// with, as their change signals only arrive through a main loop.
std::expected<bool, StoreError> collection_locked(SecretService* service, const char* path,
                                                  const AnswerDeadline& bound) {
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        g_dbus_proxy_get_connection(G_DBUS_PROXY(service)), g_dbus_proxy_get_name(G_DBUS_PROXY(service)), path,
        "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, bound.cancellable(), &raw);
    GErrorPtr err(raw);
    if (err) return std::unexpected(bound.error(err));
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
std::expected<bool, StoreError> unlock_default_collection(const AnswerDeadline& bound) {
    GError* raw = nullptr;
    GObjectPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_NONE, bound.cancellable(), &raw));
    GErrorPtr err(raw);
    if (err) return std::unexpected(bound.error(err));
    std::unique_ptr<gchar, GFreeString> path(
        secret_service_read_alias_dbus_path_sync(service.get(), SECRET_COLLECTION_DEFAULT, bound.cancellable(), &raw));
    err.reset(raw);
    if (err) return std::unexpected(bound.error(err));
    if (!path) return false;  // no default keyring: nothing can be stored in it
    auto locked = collection_locked(service.get(), path.get(), bound);
    if (!locked || !*locked) return locked;

    GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
        service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, bound.cancellable(), &raw));
    err.reset(raw);
    if (err) return std::unexpected(bound.error(err));
    if (!collection) return false;
    GList* objects = g_list_append(nullptr, collection.get());
    gint unlocked = secret_service_unlock_sync(service.get(), objects, bound.cancellable(), nullptr, &raw);
    g_list_free(objects);
    err.reset(raw);
    if (err) return std::unexpected(bound.error(err));
    if (unlocked == 0) return std::unexpected(StoreError::no_access("the default keyring is locked"));
    locked = collection_locked(service.get(), path.get(), bound);
    if (!locked) return std::unexpected(std::move(locked.error()));
    if (*locked) return std::unexpected(StoreError::no_access("the default keyring is locked"));
    return true;
}

SecretValuePtr lookup(const std::string& user, GErrorPtr& err, const AnswerDeadline& bound) {
    GError* raw = nullptr;
    SecretValuePtr value(secret_password_lookup_binary_sync(&CREDENTIAL_SCHEMA, bound.cancellable(), &raw, "service",
                                                            CREDENTIAL_SERVICE.data(), "user", user.c_str(), nullptr));
    err.reset(raw);
    return value;
}

}  // namespace

std::expected<std::string, StoreError> SecretServiceStore::read_secret(std::string_view entry) {
    return read_secret_before(entry, default_deadline());
}

std::expected<std::string, StoreError> SecretServiceStore::read_secret_before(std::string_view entry,
                                                                              StoreDeadline deadline) {
    const AnswerDeadline bound(deadline);
    const std::string user(entry);
    GErrorPtr err;
    SecretValuePtr value = lookup(user, err, bound);
    if (err) return std::unexpected(bound.error(err));
    if (!value) {
        bool unlocked = false;
        QMX_TRY_ASSIGN(unlocked, unlock_default_collection(bound));
        if (unlocked) value = lookup(user, err, bound);
        if (err) return std::unexpected(bound.error(err));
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
    const AnswerDeadline bound(default_deadline());
    GError* raw = nullptr;
    secret_password_store_binary_sync(&CREDENTIAL_SCHEMA, SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(),
                                      bound.cancellable(), &raw, "service", CREDENTIAL_SERVICE.data(), "user",
                                      user.c_str(), nullptr);
    GErrorPtr err(raw);
    if (err) return std::unexpected(bound.error(err));
    return {};
}

void SecretServiceStore::open() {
    // The library keeps the service it opened for every later call, until the
    // service leaves the bus. With its collections loaded, telling a locked
    // keyring from a missing entry needs no further set-up either.
    constexpr auto flags = static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION |
                                                           SECRET_SERVICE_LOAD_COLLECTIONS);
    const AnswerDeadline bound(default_deadline());
    GError* raw = nullptr;
    GObjectPtr<SecretService> service(secret_service_get_sync(flags, bound.cancellable(), &raw));
    GErrorPtr err(raw);
    if (!service) return;
    // The first lookup sets up the rest of the lookup path. An entry without
    // a name is never written, so this one finds nothing.
    GErrorPtr none;
    (void)lookup(std::string(), none, bound);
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
