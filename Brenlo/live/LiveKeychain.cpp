#include "Brenlo/live/LiveKeychain.h"

#include <memory>
#include <vector>

// Only the stable part of libsecret is used; this acknowledges the rest so that including it
// stays quiet.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include "Brenlo/live/LiveAPI.h"
#include "Brenlo/platform/Characters.h"
#include "Brenlo/platform/Freed.h"
#include "Brenlo/platform/GObjectPtr.h"
#include "BuildConfig.h"
#include "agentwire/BrenloError.h"

namespace brenlo {

namespace {

constexpr const char* secretServiceName = "org.freedesktop.secrets";
constexpr const char* defaultCollection = "default";

const SecretSchema* schema() {
    static const SecretSchema value = [] {
        SecretSchema s{};
        s.name = build::appID;
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &value;
}

// The query that addresses the one item.
class Query {
public:
    Query() : service_(LiveKeychain::service()), table_(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(table_, const_cast<char*>("service"), service_.data());
        g_hash_table_insert(table_, const_cast<char*>("account"), const_cast<char*>(LiveAPI::host));
    }
    ~Query() { g_hash_table_unref(table_); }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;
    GHashTable* table() const { return table_; }

private:
    std::string service_;
    GHashTable* table_;
};

struct ValueDeleter {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using Value = std::unique_ptr<SecretValue, ValueDeleter>;

// The items a search found, owned.
std::vector<GObjectPtr<SecretItem>> takeItems(GList* list) {
    Freed<GList, g_list_free> held(list);
    std::vector<GObjectPtr<SecretItem>> items;
    for (GList* l = list; l; l = l->next) items.push_back(adopt(static_cast<SecretItem*>(l->data)));
    return items;
}

struct Found {
    GObjectPtr<SecretService> service;
    std::vector<GObjectPtr<SecretItem>> items;
};

// The Secret Service and every item of the query, locked ones included; with `secrets`, the
// unlocked ones carry their secret. Throws `failure` when the service cannot be reached or the
// search fails.
Task<Found> find(bool secrets, const char* failure) {
    Found found;
    // A proxy of its own for every operation, so a Secret Service that restarted in the meantime
    // is met afresh. It is the service on the bus itself, not libsecret's choice of backend,
    // which may fall back to a file.
    AsyncResult opened = co_await gioCall([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        secret_service_open(SECRET_TYPE_SERVICE, secretServiceName, SECRET_SERVICE_NONE, cancellable, done, data);
    });
    GErrorHolder error;
    found.service = adopt(secret_service_open_finish(opened.result, error.out()));
    co_await checkCancellation();
    if (!found.service) throw BrenloError(failure);

    Query query;
    auto flags = SecretSearchFlags(SECRET_SEARCH_ALL | (secrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
    AsyncResult searched = co_await gioCall([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        // Without the schema's name: a locked keyring matches only the attributes stored with an
        // item, so a search that also asked for the schema would find a locked key as none.
        secret_service_search(found.service.get(), nullptr, query.table(), flags, cancellable, done, data);
    });
    found.items = takeItems(secret_service_search_finish(found.service.get(), searched.result, error.out()));
    co_await checkCancellation();
    if (error) throw BrenloError(failure);
    co_return found;
}

bool anyLocked(const std::vector<GObjectPtr<SecretItem>>& items) {
    for (const auto& item : items)
        if (secret_item_get_locked(item.get())) return true;
    return false;
}

}  // namespace

namespace LiveKeychain {

std::string service() { return std::string(build::appID) + serviceSuffix; }

Task<std::optional<std::string>> load() {
    Found found = co_await find(true, readFailureMessage);
    if (found.items.empty()) co_return std::nullopt;
    for (const auto& item : found.items) {
        if (secret_item_get_locked(item.get())) continue;
        Value value(secret_item_get_secret(item.get()));
        if (!value) throw BrenloError(readFailureMessage);
        // Taken as bytes with their length: a NUL inside fails the key check instead of cutting
        // the text into a shorter key that might pass.
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        std::string key(bytes, length);
        if (!LiveAPI::validKey(key)) throw BrenloError(readFailureMessage);
        co_return key;
    }
    // Only locked items: the key exists but cannot be read, which is not "no key".
    throw BrenloError(readFailureMessage);
}

Task<void> save(std::string key) {
    std::string trimmed = characters::trimmed(key);
    if (!LiveAPI::validKey(trimmed)) throw BrenloError(invalidKeyMessage);
    Value value(secret_value_new(trimmed.data(), static_cast<gssize>(trimmed.size()), "text/plain"));

    Found found = co_await find(false, saveFailureMessage);
    if (anyLocked(found.items)) throw BrenloError(saveFailureMessage);

    // Update in place, so the item keeps whatever label it has.
    for (const auto& item : found.items) {
        AsyncResult set = co_await gioCall([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
            secret_item_set_secret(item.get(), value.get(), cancellable, done, data);
        });
        GErrorHolder error;
        bool ok = secret_item_set_secret_finish(item.get(), set.result, error.out());
        co_await checkCancellation();
        if (!ok) throw BrenloError(saveFailureMessage);
    }
    if (!found.items.empty()) co_return;

    AsyncResult opened = co_await gioCall([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        secret_collection_for_alias(found.service.get(), defaultCollection, SECRET_COLLECTION_NONE, cancellable, done,
                                    data);
    });
    GErrorHolder error;
    auto collection = adopt(secret_collection_for_alias_finish(opened.result, error.out()));
    co_await checkCancellation();
    // A locked keyring would have to prompt to take the item.
    if (!collection || secret_collection_get_locked(collection.get())) throw BrenloError(saveFailureMessage);
    Query query;
    AsyncResult created = co_await gioCall([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        secret_item_create(collection.get(), schema(), query.table(), label, value.get(), SECRET_ITEM_CREATE_NONE,
                           cancellable, done, data);
    });
    auto item = adopt(secret_item_create_finish(created.result, error.out()));
    co_await checkCancellation();
    if (!item) throw BrenloError(saveFailureMessage);
}

Task<void> remove() {
    Found found = co_await find(false, removeFailureMessage);
    // A locked item could only be deleted through a prompt.
    if (anyLocked(found.items)) throw BrenloError(removeFailureMessage);
    for (const auto& item : found.items) {
        AsyncResult deleted = co_await gioCall([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
            secret_item_delete(item.get(), cancellable, done, data);
        });
        GErrorHolder error;
        bool ok = secret_item_delete_finish(item.get(), deleted.result, error.out());
        co_await checkCancellation();
        if (!ok) throw BrenloError(removeFailureMessage);
    }
}

}  // namespace LiveKeychain

}  // namespace brenlo
