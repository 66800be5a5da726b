#pragma once

// One tab of a browser window: personal or agent (fixed at creation), its web view once it has
// loaded something, and the state the window shows for it.

#include <memory>
#include <optional>
#include <string>

#include <webkit/webkit.h>

#include "Brenlo/platform/GObjectPtr.h"
#include "Brenlo/platform/Observable.h"

namespace brenlo {

class Browser;

class Tab : public std::enable_shared_from_this<Tab> {
public:
    static constexpr const char* startPageTitle = "Start Page";
    static constexpr const char* playgroundTitle = "Agent Playground";
    static constexpr const char* loadingTitle = "Loading…";

    explicit Tab(bool agent);
    ~Tab();
    Tab(const Tab&) = delete;
    Tab& operator=(const Tab&) = delete;

    // Names the tab to agents, in notifications and in agent-team claims.
    const std::string id;
    const bool agent;

    // The user wants the page to stay mounted while another tab is current.
    Observable<bool> keepWebRTCActive{false};
    // Origin of the committed personal page that may raise badges.
    Observable<std::optional<std::string>> badgeOrigin;
    // The user muted badges for this tab.
    Observable<bool> badgeMuted{false};
    // Renewed whenever a provisional navigation starts; work bound to a page compares it.
    std::string documentID;
    Observable<std::string> title{startPageTitle};
    Observable<std::string> url;
    // The stop button is shown instead of reload.
    Observable<bool> showStop{false};
    Observable<bool> back{false};
    Observable<bool> forward{false};
    // Text of the last load failure.
    Observable<std::optional<std::string>> failure;
    // The web view; none until the first load.
    Observable<GObjectPtr<WebKitWebView>> web;
    // The owning window model; set by that model when it adds the tab.
    std::weak_ptr<Browser> browser;
    // Held by an agent operation while it runs on the tab.
    bool busy = false;
    // Renewed on every provisional navigation of a personal tab; the login flow binds to it.
    std::string loginDocument;

    // The web view is loading.
    bool loading() const;
    // The web view is entering, in or leaving full screen.
    bool presentingFullscreen() const;
    // The page is the web workspace whose attention feed the window keeps mounted.
    bool keepForBadges() const;

    // Shows and loads `url`.
    void load(const std::string& url);
    // Tears the page down; a later load starts afresh.
    void detach();
    // Leaves element full screen, if the page is in it.
    void exitFullscreen();

private:
    // The tab shows the offline agent playground.
    Observable<bool> playground_{false};
};

}  // namespace brenlo
