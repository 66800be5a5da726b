#include "Brenlo/core/WebsiteDataStore.h"

#include "Brenlo/platform/Guarded.h"
#include "Brenlo/platform/Paths.h"

namespace brenlo {

namespace {

constexpr const char* websiteDataFolder = "website-data";
constexpr const char* cookieFileName = "cookies.sqlite";

void refuseDownload(WebKitNetworkSession*, WebKitDownload* download, gpointer) {
    guarded("download-started", [&] { webkit_download_cancel(download); });
}

}  // namespace

std::filesystem::path WebsiteDataStore::cookieFile(const std::filesystem::path& data) { return data / cookieFileName; }

GObjectPtr<WebKitNetworkSession> WebsiteDataStore::prepared(GObjectPtr<WebKitNetworkSession> session) {
    g_signal_connect(session.get(), "download-started", G_CALLBACK(refuseDownload), nullptr);
    return session;
}

GObjectPtr<WebKitNetworkSession> WebsiteDataStore::persistent(const std::filesystem::path& data,
                                                              const std::filesystem::path& cache) {
    // WebKit creates the folders it needs, but with the default mode; ours are the user's alone.
    paths::ensureDirectory(data);
    paths::ensureDirectory(cache);
    auto session = adopt(webkit_network_session_new(data.c_str(), cache.c_str()));
    // Without this the cookie jar lives in memory only and every launch starts signed out.
    webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(session.get()),
                                                 cookieFile(data).c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    return prepared(std::move(session));
}

GObjectPtr<WebKitNetworkSession> WebsiteDataStore::ephemeral() {
    return prepared(adopt(webkit_network_session_new_ephemeral()));
}

WebKitNetworkSession* WebsiteDataStore::personal() {
    // Kept for the whole process: finalizing it while the process exits would race WebKit's own teardown.
    static WebKitNetworkSession* store = persistent(paths::data() / websiteDataFolder, paths::cache()).release();
    return store;
}

}  // namespace brenlo
