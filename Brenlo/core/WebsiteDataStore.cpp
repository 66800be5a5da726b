#include "Brenlo/core/WebsiteDataStore.h"

#include <system_error>
#include <vector>

#include "Brenlo/core/PageScripts.h"
#include "Brenlo/core/WebsiteBadges.h"
#include "Brenlo/platform/Guarded.h"
#include "Brenlo/platform/Paths.h"
#include "BuildConfig.h"
#include "webprocess/PageBridgeWire.h"

namespace brenlo {

namespace {

constexpr const char* websiteDataFolder = "website-data";
constexpr const char* cookieFileName = "cookies.sqlite";

void refuseDownload(WebKitNetworkSession*, WebKitDownload* download, gpointer) {
    guarded("download-started", [&] { webkit_download_cancel(download); });
}

// The installed module's folder beside the executable's (bin/../lib/...), else the build's.
std::filesystem::path defaultBridgeDirectory() {
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        auto installed = executable.parent_path().parent_path() / build::webExtensionsDir;
        if (std::filesystem::exists(installed / pagebridge::moduleName, error)) return installed;
    }
    return build::builtWebExtensionsDir;
}

bool insideSystemPaths(const std::filesystem::path& dir) {
    for (const char* system : {"/usr/", "/lib/", "/lib64/"})
        if (dir.string().starts_with(system)) return true;
    return false;
}

}  // namespace

std::filesystem::path WebsiteDataStore::bridgeDirectory;

WebKitWebContext* WebsiteDataStore::personalContext() {
    // Kept for the whole process, like the personal store.
    static WebKitWebContext* context = [] {
        auto dir = bridgeDirectory.empty() ? defaultBridgeDirectory() : bridgeDirectory;
        auto* made = webkit_web_context_new();
        webkit_web_context_set_web_process_extensions_directory(made, dir.c_str());
        // The named worlds that get the bridge besides the page's own.
        std::vector<const char*> worlds;
        std::string workspace = PageScripts::world(WebsiteBadges::worldSuffix);
        worlds.push_back(workspace.c_str());
        webkit_web_context_set_web_process_extensions_initialization_user_data(
            made, g_variant_new_strv(worlds.data(), static_cast<gssize>(worlds.size())));
        // The web process sandbox shows it only the system's folders unless told.
        if (!insideSystemPaths(dir)) webkit_web_context_add_path_to_sandbox(made, dir.c_str(), TRUE);
        return made;
    }();
    return context;
}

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
