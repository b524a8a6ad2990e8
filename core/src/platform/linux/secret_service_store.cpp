// The credential store on the Secret Service (libsecret). Items carry the attributes "service" and
// "account" and are matched on those alone, so entries written by other tools under the same pair
// (secret-tool) are the same entry. Secrets are stored as bytes ("text/plain"), so every password,
// including one holding a NUL, comes back byte for byte.
#include "platform/credential_store.hpp"
#include "platform/linux/gio_deadline.hpp"

#include <libsecret/secret.h>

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

class SecretServiceStore final : public CredentialStore {
public:
    explicit SecretServiceStore(std::chrono::milliseconds limit) : limit_(limit) {}

    TextResult<std::string> read(std::string_view service, std::string_view account) override {
        const std::string s(service), a(account);
        GioDeadline deadline(limit_);
        GError* err = nullptr;
        SecretValue* value = secret_password_lookup_binary_sync(schema(), deadline.cancellable(), &err,
                                                                "service", s.c_str(), "account", a.c_str(), nullptr);
        if (err) return std::unexpected(failure(err, deadline));
        if (!value) return std::unexpected(std::string(kNotFound));
        gsize len = 0;
        const gchar* data = secret_value_get(value, &len);
        std::string out(data, len);
        secret_value_unref(value);
        return out;
    }

    TextResult<void> write(std::string_view service, std::string_view account, std::string_view secret) override {
        const std::string s(service), a(account);
        const std::string label = s + " / " + a;
        GioDeadline deadline(limit_);
        SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        GError* err = nullptr;
        gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                        deadline.cancellable(), &err, "service", s.c_str(),
                                                        "account", a.c_str(), nullptr);
        secret_value_unref(value);
        if (err) return std::unexpected(failure(err, deadline));
        if (!ok) return std::unexpected(std::string("The secret service did not store the secret"));
        return {};
    }

    TextResult<void> erase(std::string_view service, std::string_view account) override {
        const std::string s(service), a(account);
        GioDeadline deadline(limit_);
        GError* err = nullptr;
        gboolean removed = secret_password_clear_sync(schema(), deadline.cancellable(), &err, "service", s.c_str(),
                                                      "account", a.c_str(), nullptr);
        if (err) return std::unexpected(failure(err, deadline));
        if (!removed) return std::unexpected(std::string(kNotFound));
        return {};
    }

private:
    std::string failure(GError* err, const GioDeadline& deadline) const {
        std::string text = deadline.expired()
                               ? "The secret service did not answer within " + std::to_string(limit_.count()) + " ms"
                               : std::string(err->message ? err->message : "unknown error");
        g_error_free(err);
        return text;
    }

    std::chrono::milliseconds limit_;
};

}  // namespace

std::unique_ptr<CredentialStore> make_secret_service_store(std::chrono::milliseconds time_limit) {
    return std::make_unique<SecretServiceStore>(time_limit);
}

}  // namespace ovra::platform
