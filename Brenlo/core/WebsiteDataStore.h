#pragma once

// Where pages keep their cookies, caches and storage. Personal tabs share one persistent store
// under the user's data and cache folders; agent stores come from AgentStorage. Every store made
// here or there refuses downloads: no page writes a file into the user's folders behind their back.

#include <filesystem>

#include <webkit/webkit.h>

#include "Brenlo/platform/GObjectPtr.h"

namespace brenlo {

class WebsiteDataStore {
public:
    // The personal store, made on first use: website data under paths::data()/"website-data",
    // the cache under paths::cache(), cookies kept in an SQLite file beside the website data.
    static WebKitNetworkSession* personal();
    // A persistent store in the given folders, its cookies kept in `data`.
    static GObjectPtr<WebKitNetworkSession> persistent(const std::filesystem::path& data,
                                                       const std::filesystem::path& cache);
    // A store that keeps everything in memory and forgets it when the last page using it goes.
    static GObjectPtr<WebKitNetworkSession> ephemeral();

    // The web processes of personal pages, made on first use: they load the page bridge from
    // `bridgeDirectory`, which agent pages' processes never do.
    static WebKitWebContext* personalContext();
    // Where the page bridge module is; set before the first personal page (tests: the build's).
    static std::filesystem::path bridgeDirectory;

    // The file the cookies of a persistent store live in.
    static std::filesystem::path cookieFile(const std::filesystem::path& data);

private:
    // What every store of ours does: downloads are cancelled as they start.
    static GObjectPtr<WebKitNetworkSession> prepared(GObjectPtr<WebKitNetworkSession> session);
};

}  // namespace brenlo
