// Every libsecret call of the program is in this file.

#include "config/secret_service.hpp"

#include <fmt/format.h>
#include <libsecret/secret.h>

#include <memory>
#include <vector>

#include "util/cli_error.hpp"
#include "util/text.hpp"

namespace korvane::config::keychain {
namespace {

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct ObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
template <typename T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct HashTableUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableUnref>;

struct ValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

struct ListFree {
    void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using ListPtr = std::unique_ptr<GList, ListFree>;

struct CharFree {
    void operator()(gchar* p) const { g_free(p); }
};
using CharPtr = std::unique_ptr<gchar, CharFree>;

// libsecret hands D-Bus errors over with the remote error name stripped from the message; the
// name is rebuilt from the error's domain and code, since callers recognise failures by it
// (org.freedesktop.DBus.Error.ServiceUnknown when no provider is running).
Error from_gerror(const GError* error) {
    if (error == nullptr) return Error::platform_failure("unknown error");
    const std::string message = util::utf8_lossy(error->message ? error->message : "");
    if (error->domain == G_DBUS_ERROR) {
        CharPtr name(g_dbus_error_encode_gerror(error));
        return Error::platform_failure(fmt::format("{}: {}", name.get(), message));
    }
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) {
        return Error::no_storage_access(message);
    }
    return Error::platform_failure(message);
}

HashTablePtr attributes_for(const std::string& service, const std::string& account) {
    HashTablePtr table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(table.get(), g_strdup("service"), g_strdup(service.c_str()));
    g_hash_table_insert(table.get(), g_strdup("username"), g_strdup(account.c_str()));
    return table;
}

class SecretServiceStore final : public SecretStore {
  public:
    KeyResult<void> probe() override {
        GError* raw = nullptr;
        SecretService* service =
            secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
        ErrorPtr error(raw);
        if (service == nullptr) return std::unexpected(from_gerror(error.get()));
        service_.reset(service);
        return {};
    }

    KeyResult<std::string> lookup(std::string_view service, std::string_view account) override {
        auto items = TRY(search(service, account, true));
        auto item = TRY(single(items));
        ValuePtr value(secret_item_get_secret(item));
        if (!value) return std::unexpected(Error::no_storage_access("the item's secret is locked"));
        gsize length = 0;
        const gchar* data = secret_value_get(value.get(), &length);
        std::string secret(data, length);
        if (!util::is_valid_utf8(secret)) return std::unexpected(Error::bad_encoding());
        return secret;
    }

    KeyResult<void> store(std::string_view service, std::string_view account,
                          std::string_view secret) override {
        auto items = TRY(search(service, account, false));
        ValuePtr value(
            secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
        GError* raw = nullptr;
        if (items.size() > 1) return std::unexpected(ambiguous(items));
        if (items.size() == 1) {
            // Replacing the secret of the item keeps its identity: one entry, never two.
            if (!secret_item_set_secret_sync(items.front(), value.get(), nullptr, &raw)) {
                ErrorPtr error(raw);
                return std::unexpected(from_gerror(error.get()));
            }
            return {};
        }
        auto collection = TRY(default_collection());
        const std::string service_text(service);
        const std::string account_text(account);
        auto attributes = attributes_for(service_text, account_text);
        const std::string label = fmt::format("{} {}", service, account);
        ObjectPtr<SecretItem> created(
            secret_item_create_sync(collection.get(), nullptr, attributes.get(), label.c_str(),
                                    value.get(), SECRET_ITEM_CREATE_REPLACE, nullptr, &raw));
        ErrorPtr error(raw);
        if (!created) return std::unexpected(from_gerror(error.get()));
        return {};
    }

    KeyResult<void> erase(std::string_view service, std::string_view account) override {
        auto items = TRY(search(service, account, false));
        auto item = TRY(single(items));
        GError* raw = nullptr;
        if (!secret_item_delete_sync(item, nullptr, &raw)) {
            ErrorPtr error(raw);
            return std::unexpected(from_gerror(error.get()));
        }
        return {};
    }

  private:
    // Every item with both attributes, in any collection, unlocked on the way.
    KeyResult<std::vector<SecretItem*>> search(std::string_view service, std::string_view account,
                                               bool load_secrets) {
        const std::string service_text(service);
        const std::string account_text(account);
        auto attributes = attributes_for(service_text, account_text);
        int flags = SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK;
        if (load_secrets) flags |= SECRET_SEARCH_LOAD_SECRETS;
        GError* raw = nullptr;
        GList* found =
            secret_service_search_sync(service_.get(), nullptr, attributes.get(),
                                       static_cast<SecretSearchFlags>(flags), nullptr, &raw);
        ErrorPtr error(raw);
        if (error) return std::unexpected(from_gerror(error.get()));
        items_.reset(found);
        std::vector<SecretItem*> items;
        for (GList* l = found; l != nullptr; l = l->next) items.push_back(SECRET_ITEM(l->data));
        return items;
    }

    static Error ambiguous(const std::vector<SecretItem*>& items) {
        std::string list;
        for (SecretItem* item : items) {
            if (!list.empty()) list += ", ";
            list += g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
        }
        return Error::ambiguous(items.size(), "[" + list + "]");
    }

    static KeyResult<SecretItem*> single(const std::vector<SecretItem*>& items) {
        if (items.empty()) return std::unexpected(Error::no_entry());
        if (items.size() > 1) return std::unexpected(ambiguous(items));
        return items.front();
    }

    KeyResult<ObjectPtr<SecretCollection>> default_collection() {
        GError* raw = nullptr;
        ObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
            service_.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
        ErrorPtr error(raw);
        if (error) return std::unexpected(from_gerror(error.get()));
        if (!collection) return std::unexpected(Error::no_storage_access("no default collection"));
        if (secret_collection_get_locked(collection.get())) {
            GList* objects = g_list_append(nullptr, collection.get());
            GList* unlocked = nullptr;
            secret_service_unlock_sync(service_.get(), objects, nullptr, &unlocked, &raw);
            g_list_free(objects);
            g_list_free_full(unlocked, g_object_unref);
            ErrorPtr unlock_error(raw);
            if (unlock_error) return std::unexpected(from_gerror(unlock_error.get()));
            if (secret_collection_get_locked(collection.get())) {
                return std::unexpected(
                    Error::no_storage_access("the default collection is locked"));
            }
        }
        return collection;
    }

    ObjectPtr<SecretService> service_;
    ListPtr items_;  // keeps the items of the last search alive while they are used
};

}  // namespace

}  // namespace korvane::config::keychain

korvane::config::keychain::SecretStore* korvane_make_secret_service_store() {
    return new korvane::config::keychain::SecretServiceStore();
}
