/*
 * Stores, looks up and removes secret texts in the Secret Service through libsecret's blocking
 * calls. Each operation takes a reference to the service, builds a table with the service and
 * account attributes, makes one call, and releases the reference before looking at the outcome. A
 * failure to get the service is reported as `unavailable`, any later one as `failed`. The store
 * itself holds nothing but its service name.
 */
#include "platform/credentials.hpp"

#include <libsecret/secret.h>

#include <utility>

namespace vantorel {
namespace {

// The schema of our entries: the schema name goes into the "xdg:schema" attribute and is matched
// too, so an entry of another program that happens to use the same attributes is never touched.
const SecretSchema* entry_schema() {
    // Static, so the returned pointer stays valid for the whole process. The entry with the null
    // name ends the attribute list.
    static const SecretSchema schema = {
        "com.tessary.vantorel.Credential",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

// Consumes the error: it is freed here and must not be used afterwards. The fallback serves when
// there is no error object or it carries no message.
std::string take_message(GError* error, const char* fallback) {
    std::string text = error != nullptr && error->message != nullptr ? error->message : fallback;
    if (error != nullptr) g_error_free(error);
    return text;
}

CredentialStoreError failure(CredentialFault fault, std::string cause) {
    return CredentialStoreError{fault, std::move(cause)};
}

// The table borrows the characters of both strings and frees none of them, so the strings must
// outlive this object and stay unchanged; the const_casts only satisfy GLib's signature. Copying
// is deleted because two destructors would each release the same reference.
struct Attributes {
    GHashTable* table;
    Attributes(const std::string& service, const std::string& account)
        : table(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
        g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

class SecretServiceStore final : public CredentialStore {
public:
    explicit SecretServiceStore(std::string service) : service_name_(std::move(service)) {}

    // Three outcomes: an error, an empty optional when nothing matched, or the text. Since a null
    // value alone does not mean failure, the error is tested first.
    CredentialResult<std::optional<std::string>> read(const std::string& account) override {
        auto service = open();
        if (!service) return tl::unexpected(service.error());
        Attributes attributes(service_name_, account);
        GError* error = nullptr;
        SecretValue* value = secret_service_lookup_sync(*service, entry_schema(), attributes.table,
                                                        nullptr, &error);
        g_object_unref(*service);
        if (error != nullptr) {
            return tl::unexpected(failure(CredentialFault::failed,
                                          take_message(error, "the lookup failed")));
        }
        if (value == nullptr) return std::optional<std::string>{};
        gsize length = 0;
        // The bytes belong to `value`, so they are copied before it is released. Using the length
        // keeps any zero bytes inside the text.
        const gchar* bytes = secret_value_get(value, &length);
        std::string text(bytes, length);
        secret_value_unref(value);
        return std::optional<std::string>{std::move(text)};
    }

    CredentialResult<void> write(const std::string& account, const std::string& label,
                                 const std::string& text) override {
        auto service = open();
        if (!service) return tl::unexpected(service.error());
        Attributes attributes(service_name_, account);
        // The explicit length keeps libsecret from stopping at a zero byte. The value holds its
        // own copy of the text, and our reference is dropped once the call returns.
        SecretValue* value = secret_value_new(text.data(), static_cast<gssize>(text.size()),
                                              "text/plain");
        GError* error = nullptr;
        // An item in the default collection with the same attributes is updated rather than
        // duplicated. The label is not among the attributes, so a new label does not create a
        // second item.
        gboolean stored = secret_service_store_sync(*service, entry_schema(), attributes.table,
                                                    SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                    nullptr, &error);
        secret_value_unref(value);
        g_object_unref(*service);
        if (!stored || error != nullptr) {
            return tl::unexpected(failure(CredentialFault::failed,
                                          take_message(error, "the item was not stored")));
        }
        return {};
    }

    CredentialResult<void> remove(const std::string& account) override {
        auto service = open();
        if (!service) return tl::unexpected(service.error());
        Attributes attributes(service_name_, account);
        GError* error = nullptr;
        // FALSE without an error means there was nothing to remove, which counts as removed.
        secret_service_clear_sync(*service, entry_schema(), attributes.table, nullptr, &error);
        g_object_unref(*service);
        if (error != nullptr) {
            return tl::unexpected(failure(CredentialFault::failed,
                                          take_message(error, "the item was not removed")));
        }
        return {};
    }

private:
    // libsecret keeps one shared service proxy per process; each call takes a reference to it,
    // connecting (and opening the transfer session) on first use.
    CredentialResult<SecretService*> open() {
        GError* error = nullptr;
        SecretService* service =
            secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        if (service == nullptr || error != nullptr) {
            // Should a service come back together with an error, the call still counts as failed,
            // and its reference is released here because no caller will see it.
            if (service != nullptr) g_object_unref(service);
            return tl::unexpected(failure(CredentialFault::unavailable,
                                          take_message(error, "no Secret Service is running")));
        }
        return service;
    }

    std::string service_name_;
};

}  // namespace

std::shared_ptr<CredentialStore> make_secret_service_store(std::string service) {
    // The name moves into the store, which lends its characters to the attribute table of each
    // call.
    return std::make_shared<SecretServiceStore>(std::move(service));
}

}  // namespace vantorel
