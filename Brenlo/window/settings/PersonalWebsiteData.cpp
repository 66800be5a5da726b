/*
 * Lists and removes a network session's website data by wrapping WebKit's asynchronous calls as
 * coroutines. fetch() turns WebKit's list into records that each own one reference, and remove()
 * builds a borrowed list from such records. Both report failure by throwing what storeError()
 * makes of the GError.
 */
#include "Brenlo/window/settings/PersonalWebsiteData.h"

#include "Brenlo/core/WebsiteDataStore.h"
#include "Brenlo/platform/Freed.h"
#include "agentwire/BrenloError.h"

namespace brenlo {

namespace {

// Takes the store's message from `error`, which it frees.
BrenloError storeError(GError* error) {
    // The message lives inside error, so the failure is built before the error is freed. A null
    // error or message gets the fallback text.
    BrenloError failure(error && error->message ? error->message : "The website data store failed.");
    g_clear_error(&error);
    return failure;
}

}  // namespace

PersonalWebsiteData::PersonalWebsiteData(WebKitNetworkSession* session)
    : session_(GObjectPtr<WebKitNetworkSession>::retain(session ? session : WebsiteDataStore::personal())) {}

Task<std::vector<WebsiteDataRecords::Record>> PersonalWebsiteData::fetch() {
    // The session stays while the call runs, whatever happens to this object.
    auto session = session_;
    WebKitWebsiteDataManager* manager = webkit_network_session_get_website_data_manager(session.get());
    AsyncResult fetched = co_await gioCall([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        webkit_website_data_manager_fetch(manager, WEBKIT_WEBSITE_DATA_ALL, cancellable, done, data);
    });
    GError* error = nullptr;
    // g_list_free releases only the list nodes, not the records in them, whose references are
    // handed on below.
    Freed<GList, g_list_free> list(webkit_website_data_manager_fetch_finish(manager, fetched.result, &error));
    if (error) throw storeError(error);
    std::vector<Record> records;
    for (GList* each = list.get(); each; each = each->next) {
        auto* data = static_cast<WebKitWebsiteData*>(each->data);
        const char* name = webkit_website_data_get_name(data);
        // The list's reference of each record passes to its Record.
        records.push_back({name ? name : "", std::shared_ptr<void>(data, [](void* object) {
                               webkit_website_data_unref(static_cast<WebKitWebsiteData*>(object));
                           })});
    }
    co_return records;
}

Task<void> PersonalWebsiteData::remove(std::vector<Record> records) {
    auto session = session_;
    WebKitWebsiteDataManager* manager = webkit_network_session_get_website_data_manager(session.get());
    GList* prepended = nullptr;
    // Prepending avoids walking the list for each record, and the reverse below restores the
    // order. The list only borrows the objects; records, held by value in the coroutine, keeps
    // them alive across the wait.
    for (const auto& record : records) prepended = g_list_prepend(prepended, record.object.get());
    Freed<GList, g_list_free> list(g_list_reverse(prepended));
    AsyncResult removed = co_await gioCall([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
        webkit_website_data_manager_remove(manager, WEBKIT_WEBSITE_DATA_ALL, list.get(), cancellable, done, data);
    });
    // Frees only the nodes, which aren't needed once the call has finished; the objects still
    // belong to records.
    list.reset();
    GError* error = nullptr;
    if (!webkit_website_data_manager_remove_finish(manager, removed.result, &error)) throw storeError(error);
}

}  // namespace brenlo
