#pragma once

// The website data of agent tabs, kept apart from personal browsing: one store per agent period,
// removed when no agent tab is left, with marker files so that stores a crash left behind are
// removed at the next launch, and a way for the quit sequence to wait for every removal.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <webkit/webkit.h>

#include "Brenlo/platform/Defaults.h"
#include "Brenlo/platform/GObjectPtr.h"
#include "Brenlo/platform/Observable.h"
#include "Brenlo/platform/Task.h"

namespace brenlo {

class AgentStorage {
public:
    static constexpr const char* useCacheKey = "useTemporaryAgentCache";
    static constexpr const char* memoryOnlyWarning = "Temporary cache unavailable. This session uses memory only.";
    static constexpr const char* removalFailedWarning =
        "A temporary profile could not be removed. Cleanup will retry at the next launch.";

    explicit AgentStorage(Defaults& defaults);
    ~AgentStorage();
    AgentStorage(const AgentStorage&) = delete;
    AgentStorage& operator=(const AgentStorage&) = delete;

    // Agent tabs keep their data in a temporary on-disk store (else in memory).
    const Observable<bool>& useCache() const { return useCache_; }
    void setUseCache(bool on);
    // A problem to show to the user; never cleared here.
    Observable<std::optional<std::string>> warning;
    // A store has been handed out since the last reset.
    Observable<bool> active{false};

    // The store of the current agent period, made on first use: every agent page of the period
    // shares it.
    GObjectPtr<WebKitNetworkSession> acquire();
    // Ends the current agent period; its on-disk store is removed.
    void reset();
    // Starts removing the on-disk store `id` unless a removal of it already runs.
    void remove(const std::string& id);
    // Removes the stores of earlier runs whose process no longer exists.
    void recover();
    // Some removal is still running.
    bool pending() const { return !removals_.empty(); }
    // Waits until every removal running at the call has ended.
    Task<void> finish();

    // The folder of marker files: one per on-disk store, named by its id, holding the owner's pid.
    const std::filesystem::path& markers() const { return markers_; }
    // The folders of the on-disk store `id` (website data and cache).
    static std::vector<std::filesystem::path> storeFolders(const std::string& id);

private:
    // A marker the browser holds locked, from its creation until it is deleted.
    struct MarkerLock;
    // The network session of a store that was handed back; WebKit's network process keeps
    // writing into the store's folders while it lives.
    struct Holder;

    Task<void> removal(std::string id);
    static bool removeFolders(const std::vector<std::filesystem::path>& folders, const std::filesystem::path& marker);
    // Opens, locks and writes the marker of store `id`.
    bool writeMarker(const std::string& id);

    Defaults& defaults_;
    Observable<bool> useCache_{true};
    GObjectPtr<WebKitNetworkSession> store_;
    std::optional<std::string> currentID_;
    // The removal of each store handed back, by id; a removal ends with the store.
    std::map<std::string, TaskSlot> removals_;
    std::map<std::string, std::shared_ptr<MarkerLock>> locks_;
    std::map<std::string, std::shared_ptr<Holder>> holders_;
    std::filesystem::path markers_;
};

}  // namespace brenlo
