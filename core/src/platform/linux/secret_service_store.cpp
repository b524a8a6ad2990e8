// The credential store on the Secret Service (libsecret). Items carry the attributes "service" and
// "account" and are matched on those alone, so entries written by other tools under the same pair
// (secret-tool) are the same entry. Secrets are stored as bytes ("text/plain"), so every password,
// including one holding a NUL, comes back byte for byte.
//
// Nothing here ever asks the keyring to unlock: an unlock prompt may wait for an answer forever, and
// libsecret does not give up on a prompt when its call is cancelled. A locked keyring is reported as
// such instead. Every operation opens the service anew (libsecret's shared service keeps the
// session and the name owner of the daemon it first met, and goes on failing once that daemon has
// restarted) and holds the session bus connection only for its own length, so a connection that
// broke is replaced by the next operation.
#include "platform/credential_store.hpp"
#include "platform/linux/gio_deadline.hpp"

#include <libsecret/secret.h>

#include <memory>

namespace ovra::platform {
namespace {

const SecretSchema* schema() {
    static const SecretSchema s = {
        "org.ovra.Credential",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

constexpr const char* kNotFound = "No matching entry found in secure storage";
constexpr const char* kLocked = "The keyring is locked; unlock it and try again";

struct GObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct ItemList {
    GList* items = nullptr;
    ~ItemList() { g_list_free_full(items, g_object_unref); }
};

struct Attributes {
    GHashTable* table;
    Attributes(std::string_view service, std::string_view account) {
        const std::string s(service), a(account);
        table = secret_attributes_build(schema(), "service", s.c_str(), "account", a.c_str(), nullptr);
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

// One operation against the service: its time limit, its own bus connection and service.
class Operation {
public:
    explicit Operation(std::chrono::milliseconds limit) : limit_(limit), deadline_(limit) {}
    ~Operation() { g_clear_error(&error_); }
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    GCancellable* cancellable() const { return deadline_.cancellable(); }
    GError** error() { return &error_; }
    bool failed() const { return error_ != nullptr; }

    // False when the service cannot be reached; failure() tells why.
    bool open() {
        // The process's session bus connection exists only while an operation holds it; once the bus
        // has gone, a lost connection must not end the whole program.
        bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable(), &error_));
        if (!bus_) return false;
        g_dbus_connection_set_exit_on_close(bus_.get(), FALSE);
        service_.reset(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION,
                                                cancellable(), &error_));
        return service_ != nullptr;
    }
    SecretService* service() const { return service_.get(); }

    std::string failure() const {
        if (deadline_.expired())
            return "The keyring (Secret Service) did not answer within " + std::to_string(limit_.count()) + " ms";
        const char* message = error_ && error_->message ? error_->message : "unknown error";
        return std::string("The keyring (Secret Service) failed: ") + message;
    }

private:
    std::chrono::milliseconds limit_;
    GioDeadline deadline_;
    GError* error_ = nullptr;
    GPtr<GDBusConnection> bus_;
    GPtr<SecretService> service_;
};

class SecretServiceStore final : public CredentialStore {
public:
    explicit SecretServiceStore(std::chrono::milliseconds limit) : limit_(limit) {}

    TextResult<std::string> read(std::string_view service, std::string_view account) override {
        Operation op(limit_);
        if (!op.open()) return std::unexpected(op.failure());
        Attributes attributes(service, account);
        // Without SECRET_SEARCH_UNLOCK: locked items are listed, never unlocked.
        ItemList found{secret_service_search_sync(op.service(), schema(), attributes.table,
                                                  static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL |
                                                                                 SECRET_SEARCH_LOAD_SECRETS),
                                                  op.cancellable(), op.error())};
        if (op.failed()) return std::unexpected(op.failure());
        bool locked = false;
        for (GList* i = found.items; i; i = i->next) {
            auto* item = static_cast<SecretItem*>(i->data);
            if (secret_item_get_locked(item)) {
                locked = true;
                continue;
            }
            SecretValue* value = secret_item_get_secret(item);
            if (!value) continue;
            gsize len = 0;
            const gchar* data = secret_value_get(value, &len);
            std::string out(data, len);
            secret_value_unref(value);
            return out;
        }
        return std::unexpected(std::string(locked ? kLocked : kNotFound));
    }

    TextResult<void> write(std::string_view service, std::string_view account, std::string_view secret) override {
        Operation op(limit_);
        if (!op.open()) return std::unexpected(op.failure());
        GPtr<SecretCollection> collection(secret_collection_for_alias_sync(
            op.service(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, op.cancellable(), op.error()));
        if (op.failed()) return std::unexpected(op.failure());
        // Making a default keyring would ask for its password, as unlocking one would.
        if (!collection) return std::unexpected(std::string("The keyring has no default collection to store in"));
        if (secret_collection_get_locked(collection.get())) return std::unexpected(std::string(kLocked));

        Attributes attributes(service, account);
        const std::string label = std::string(service) + " / " + std::string(account);
        SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        const gboolean ok = secret_service_store_sync(
            op.service(), schema(), attributes.table, g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection.get())),
            label.c_str(), value, op.cancellable(), op.error());
        secret_value_unref(value);
        if (op.failed()) return std::unexpected(op.failure());
        if (!ok) return std::unexpected(std::string("The keyring (Secret Service) did not store the secret"));
        return {};
    }

    TextResult<void> erase(std::string_view service, std::string_view account) override {
        Operation op(limit_);
        if (!op.open()) return std::unexpected(op.failure());
        Attributes attributes(service, account);
        ItemList found{secret_service_search_sync(op.service(), schema(), attributes.table, SECRET_SEARCH_ALL,
                                                  op.cancellable(), op.error())};
        if (op.failed()) return std::unexpected(op.failure());
        bool locked = false, removed = false;
        for (GList* i = found.items; i; i = i->next) {
            auto* item = static_cast<SecretItem*>(i->data);
            if (secret_item_get_locked(item)) {
                locked = true;
                continue;
            }
            if (!secret_item_delete_sync(item, op.cancellable(), op.error())) return std::unexpected(op.failure());
            removed = true;
        }
        if (locked) return std::unexpected(std::string(kLocked));
        if (!removed) return std::unexpected(std::string(kNotFound));
        return {};
    }

private:
    std::chrono::milliseconds limit_;
};

}  // namespace

std::unique_ptr<CredentialStore> make_secret_service_store(std::chrono::milliseconds time_limit) {
    return std::make_unique<SecretServiceStore>(time_limit);
}

}  // namespace ovra::platform
