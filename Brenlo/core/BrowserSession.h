#pragma once

// The one app-wide model: everything that outlives a single window (preferences, history,
// bookmarks, update monitor, agent services, auto-login approvals) and the registry of open
// windows with the key window and the most recently active one.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Brenlo/agents/Activity.h"
#include "Brenlo/agents/AgentStorage.h"
#include "Brenlo/agents/Listener.h"
#include "Brenlo/agents/Mailbox.h"
#include "Brenlo/agents/Recorder.h"
#include "Brenlo/agents/Team.h"
#include "Brenlo/core/Bookmark.h"
#include "Brenlo/core/History.h"
#include "Brenlo/core/Preferences.h"
#include "Brenlo/passwords/LoginApprovals.h"
#include "Brenlo/platform/Defaults.h"
#include "Brenlo/platform/Observable.h"
#include "Brenlo/platform/Task.h"
#include "Brenlo/updates/StoreMonitor.h"
#include "agentwire/Peer.h"

namespace brenlo {

class Browser;
class Tab;

class BrowserSession {
public:
    static constexpr const char* bookmarksKey = "bookmarks";
    static constexpr const char* showWebsiteBadgesKey = "showWebsiteBadges";
    static constexpr const char* showDockBadgesKey = "showDockBadges";
    // The window group every browser window belongs to.
    static constexpr const char* windowGroup = "browser";
    static constexpr const char* openWindowFirstMessage = "Open a browser window first.";
    static constexpr const char* unknownWindowMessage = "Unknown agent window. Use a window ID from browser_tabs.";
    static constexpr const char* windowDidNotOpenMessage = "The agent window did not open.";
    // The window an agent names to have its tab opened in a window of its own.
    static constexpr const char* newWindow = "new";
    // How an agent's new window is awaited: this many looks, this far apart.
    static constexpr int windowPolls = 100;
    static constexpr unsigned windowPollMs = 25;

    // Opens a browser window with the given ticket (none for an ordinary window).
    using OpenWindow = std::function<void(const std::optional<std::string>& ticket)>;

    // The single instance, created on first use and never released; on the standard defaults.
    static BrowserSession& shared();

    BrowserSession(const BrowserSession&) = delete;
    BrowserSession& operator=(const BrowserSession&) = delete;

    Preferences preferences;
    StoreMonitor updates;
    Observable<bool> showWebsiteBadges;
    Observable<bool> showDockBadges;
    History history;
    AgentStorage storage;
    Recorder recorder;
    Team team;
    // The user's messages to agents.
    Mailbox inbox;
    LoginApprovals approvals;
    // Agent access is on; off at every start.
    Observable<bool> enabled{false};
    // The most recent agent tool calls, newest first, at most `activityLimit`.
    Observable<std::vector<Activity>> activity;
    // Renewed by every switch of agent access; agent work compares it across its waits.
    Observable<std::string> generation;
    // Serves the local agent socket while access is on.
    Listener listener;

    // The user defaults everything above is stored in.
    Defaults& defaults() const { return defaults_; }

    const Observable<std::vector<Bookmark>>& bookmarks() const { return bookmarks_; }
    // Notifies and stores on every assignment.
    void setBookmarks(std::vector<Bookmark> list);

    // The browser models of all bound windows, in attach order.
    Observable<std::vector<std::shared_ptr<Browser>>> windows;
    // The key window's model: the target of menu commands. Cleared when that window goes.
    Observable<Browser*> commandWindow{nullptr};
    // The most recently activated window. Cleared when that window goes.
    Observable<Browser*> active{nullptr};
    // Pending tab moves: the ticket of a window being opened to the id of the tab moving in.
    std::map<std::string, std::string> transfers;
    // Tickets of windows that agents opened and wait for; they get no home page or moved tab.
    std::set<std::string> requested;
    // The open-window action of the window group, from the most recent attach.
    OpenWindow openWindow;

    // Registers a newly bound window; called by Browser::attach only.
    void attach(Browser& window, const std::optional<std::string>& ticket);
    // Makes a window the active one.
    void activate(Browser& window);
    // Unregisters a closing window and disposes it; called by the window's close handler only.
    void remove(Browser& window);
    // Moves a tab into a new window (it moves once that window attaches).
    void moveToWindow(const std::shared_ptr<Tab>& tab);
    // Drops agent website data once no window holds an agent tab.
    void releaseUnusedStorage();
    // Every agent tab of every window, in window order and then tab order.
    std::vector<std::shared_ptr<Tab>> agentTabs() const;

    // Switches agent access on or off. Every call renews `generation`, which fails the agent
    // calls in flight, so only a real change by the user (or the last window closing, or quit)
    // calls it. A failed start leaves access off and tells the active window why; switching
    // off resets the team, every dictation draft, the inbox, the agent tabs' pointers and load
    // waits, and a running recording.
    void setAccess(bool on);
    // Adds one finished agent call to `activity`.
    void log(const std::string& name, const Peer& peer, bool success);
    // Runs one validated agent tool call and gives its reply object; throws BrenloError.
    Task<nlohmann::json> perform(std::string name, nlohmann::json arguments, Peer peer);
    // The window a new agent tab opens in: the active one (no `window`), a window opened for the
    // agent ("new"), or the window of that id holding an agent tab. Throws BrenloError.
    Task<std::shared_ptr<Browser>> agentDestination(std::optional<std::string> window);

    static constexpr std::size_t activityLimit = 30;

private:
    explicit BrowserSession(Defaults& defaults);

    // The listener's handler: every call that passed the wire checks.
    Task<nlohmann::json> handle(nlohmann::json arguments, std::string name, Peer peer);

    Defaults& defaults_;
    Observable<std::vector<Bookmark>> bookmarks_;
};

}  // namespace brenlo
