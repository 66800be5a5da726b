#pragma once

// The one app-wide model: everything that outlives a single window (preferences, history,
// bookmarks, update monitor, agent services, auto-login approvals) and the registry of open
// windows with the key window and the most recently active one. The core keeps the parts of the
// feature folders (agent services, approvals, the update monitor) without knowing them: the
// application makes them and registers what follows each window and tab.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <sigc++/sigc++.h>
#include <webkit/webkit.h>

#include "Brenlo/core/Bookmark.h"
#include "Brenlo/core/FaviconCache.h"
#include "Brenlo/core/Focus.h"
#include "Brenlo/core/History.h"
#include "Brenlo/core/LiveKeyRequest.h"
#include "Brenlo/core/Preferences.h"
#include "Brenlo/core/Resources.h"
#include "Brenlo/core/SessionServices.h"
#include "Brenlo/core/SettingsPane.h"
#include "Brenlo/core/TabFeatures.h"
#include "Brenlo/platform/Defaults.h"
#include "Brenlo/platform/GObjectPtr.h"
#include "Brenlo/platform/Observable.h"
#include "Brenlo/platform/Owned.h"
#include "Brenlo/platform/Task.h"

namespace brenlo {

class AgentAccess;
class Browser;
class LivePreferences;
class LoginApprovals;
class StoreMonitor;
class SmartNotifications;
class Tab;

class BrowserSession {
public:
    static constexpr const char* bookmarksKey = "bookmarks";
    static constexpr const char* showWebsiteBadgesKey = "showWebsiteBadges";
    static constexpr const char* showDockBadgesKey = "showDockBadges";
    // The window group every browser window belongs to.
    static constexpr const char* windowGroup = "browser";

    // Opens a browser window with the given ticket (none for an ordinary window).
    using OpenWindow = std::function<void(const std::optional<std::string>& ticket)>;

    // The application's single instance, on the standard defaults, with every feature composed
    // in. Defined by the application layer: only its edge asks for it; everything else is handed
    // the session it works for.
    static BrowserSession& shared();

    // A session on `defaults` with no features yet; the application (or a test) composes them.
    explicit BrowserSession(Defaults& defaults);
    ~BrowserSession();
    BrowserSession(const BrowserSession&) = delete;
    BrowserSession& operator=(const BrowserSession&) = delete;

    Defaults& defaults() const { return defaults_; }

    Preferences preferences;
    Owned<StoreMonitor> updates;
    Observable<bool> showWebsiteBadges;
    Observable<bool> showDockBadges;
    // The origin of the web workspace whose attention feed tabs take (FaviconCache::origin's
    // form); the build's, empty for none. Tests point it at their own server.
    std::string workspaceOrigin;
    History history;
    // The Settings pane shown; General at every launch.
    Observable<SettingsPane> settingsPane{SettingsPane::general};
    // Site icons of personal tabs and of agent tabs; a tab only ever uses its own kind's.
    FaviconCache personalIcons;
    FaviconCache agentIcons;
    // The agent team, inbox, data store, recorder, listener and activity list.
    Owned<AgentAccess> agents;
    Owned<LoginApprovals> approvals;
    // Live's options, on this session's defaults.
    Owned<LivePreferences> livePreferences;
    // Agent access is on; off at every start.
    Observable<bool> enabled{false};
    // Renewed by every switch of agent access; agent work compares it across its waits.
    Observable<std::string> generation;

    // What follows every window and every tab, in the order the application added it.
    WindowFeatures windowFeatures;
    TabFeatures tabFeatures;

    // What the feature folders and the window provide to the core.
    SessionServices services;
    // Recomputes the dock's label from the badged tabs, then brings the notifications in line.
    // Called after every write of a tab's badge state and of the two switches.
    void refreshDockBadge();
    // After every refresh, when the label has been recomputed.
    sigc::signal<void()> dockBadgeRefreshed;
    // The dock's badge: the total of the badged origins (each counted once, with its highest
    // badge) as WebsiteBadges::label gives it, "•" when only dots; none without badges.
    Observable<std::optional<std::string>> dockLabel;
    // Every tab of every window, in window and tab order, that shows a badge; none with
    // website badges off.
    std::vector<std::shared_ptr<Tab>> badgedTabs() const;
    // Selects `tab` in its window and brings that window forward, while the tab shows a badge.
    void showBadgedTab(Tab& tab);
    // Attention notifications and the dock menu.
    SmartNotifications& notifications() const { return *notifications_; }
    // A window was unregistered and disposed.
    sigc::signal<void(Browser&)> windowRemoved;

    const Observable<std::vector<Bookmark>>& bookmarks() const { return bookmarks_; }
    // Notifies and stores on every assignment. A store that fails keeps what was stored before.
    void setBookmarks(std::vector<Bookmark> list);
    // The icon kept with the first bookmark of `origin` that has one; none when its bytes do not
    // validate.
    std::optional<FaviconCache::Icon> savedIcon(const std::string& origin) const;
    // Gives every bookmark of `origin` the icon, storing the list once when any changed.
    void saveIcon(const FaviconCache::Icon& icon, const std::string& origin);
    // Re-resolves every tab's icon after the site-icon option changed; with icons off the caches
    // are emptied first.
    void refreshIcons();

    // Which window is key and main and whether the application is active, with sheets counting
    // as their windows.
    Focus focus;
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
    // Every agent tab of every window, in window order and then tab order.
    std::vector<std::shared_ptr<Tab>> agentTabs() const;

private:
    Defaults& defaults_;
    std::unique_ptr<SmartNotifications> notifications_;
    // The session is being taken down: its windows close, and nothing is left to badge or notify.
    bool ending_ = false;
    Observable<std::vector<Bookmark>> bookmarks_;
};

}  // namespace brenlo
