#pragma once

// The bridge between personal pages and their tab's badge state. Every personal page's main
// frame gets "Badges.js" (the page's own world, at document start) and "WorkspaceAttention.js"
// (the workspace world, at document end); both post through the page bridge, a module of ours in
// the web processes of personal pages only (webprocess/). The bridge exists in main frames only
// and says, with every call, the frame's address and the origin it read in an isolated world the
// page cannot reach; so a message here is known to come from the tab's top document, and the
// sender check below holds that document to the tab's committed origin. Agent pages run in web
// processes without the module and never see the bridge.
//
// A page sets its badge ("BrenloBadge": a count from 1 to 100, -1 for a dot, 0 for none) and
// raises and withdraws approval requests ("BrenloDecision", answered once). The web workspace at
// the session's workspace origin feeds its count and up to 8 requests ("kvWorkspaceAttention").
// Everything that does not pass its checks changes nothing.
//
// An object of this type is one tab's badge state, owned by the tab (every tab of a session with
// badges composed in has one; an agent tab's stays empty).

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "Brenlo/core/PageScripts.h"
#include "Brenlo/core/TabFeature.h"
#include "Brenlo/platform/Observable.h"

namespace brenlo {

class BrowserSession;
class Tab;
class WebsiteDecision;

class WebsiteBadges : public TabFeature {
public:
    static constexpr const char* badgeHandler = "BrenloBadge";
    static constexpr const char* decisionHandler = "BrenloDecision";
    static constexpr const char* workspaceHandler = "kvWorkspaceAttention";
    // The workspace script's world: the application id and this.
    static constexpr const char* worldSuffix = "workspace-attention";
    static constexpr const char* scriptResource = "Badges.js";
    static constexpr const char* adapterResource = "WorkspaceAttention.js";
    static constexpr const char* invalidText = "Invalid website request.";
    static constexpr const char* refusedText = "Request unavailable, duplicate, too large or muted.";
    static constexpr std::size_t detailsLimit = 16384;  // UTF-8 bytes
    static constexpr std::size_t decisionLimit = 8;     // pending requests per tab
    static constexpr int badgeLimit = 100;

    // Follows every tab: keeps its badge state, and registers the scripts and handlers with each
    // page of a personal tab.
    static void install(BrowserSession& session);

    // The badge state of `tab`; none when badges are not composed into its session.
    static WebsiteBadges* find(const Tab& tab);
    // The same, for a tab known to have one.
    static WebsiteBadges& of(const Tab& tab);

    // What the tab strip shows for `tab`: 0 for an agent or muted tab, or one without badge
    // state; else the larger of the workspace count and the number of requests when that is at
    // least 1 and not below the page's own badge, else the page's badge (so a dot shows only
    // while nothing is counted).
    static int visibleBadge(const Tab& tab);
    // Whether `tab` is the web workspace whose attention feed the window keeps mounted.
    static bool keepForBadges(const Tab& tab);
    // Forgets the badge state of `tab`, if it has one.
    static void clear(Tab& tab);

    explicit WebsiteBadges(Tab& tab);

    // Origin of the committed personal page that may raise badges.
    Observable<std::optional<std::string>> badgeOrigin;
    // The user muted badges for this tab.
    Observable<bool> badgeMuted{false};
    // The page's own badge: -1 a dot without a number, 0 none, else a count up to 100.
    Observable<int> badgeValue{0};
    // The count the web workspace's attention feed reports, 0 to 100.
    Observable<int> workspaceCount{0};
    // Pending approve-or-deny requests of the page and of the workspace, in order.
    Observable<std::vector<std::shared_ptr<WebsiteDecision>>> decisions;

    // Forgets the page's badge state; pending requests are emptied first, then each is told it
    // was withdrawn, in order.
    void clearBadge();

    // The badge text of a count: "•" for any negative value, "99+" above 99, else the number.
    static std::string label(long long count);

    // Whether a frame of `origin` (its security origin as the web process read it) may speak for
    // a page at `url`: the origin is https, or http on the loopback host, and agrees with the
    // address in scheme, host and port (defaults filled in).
    static bool originAgrees(std::string_view origin, std::string_view url);
    // Whether a bridge call from `sender` speaks for `tab`: a personal tab of a window, without a
    // failure, with a committed origin its view's address and the frame's origin agree with.
    static bool accepts(const Tab& tab, const PageScripts::Sender& sender);

    // Applies one message that passed the sender check.
    static void badge(Tab& tab, const nlohmann::json& body);
    static void decision(Tab& tab, const nlohmann::json& body, const std::shared_ptr<PageScripts::Reply>& reply);
    static void updateWorkspace(Tab& tab, const nlohmann::json& body);

private:
    // Every write of the badge state, equal or not, asks the session to refresh the dock badge.
    void refreshDockBadge() const;
    void follow();

    Tab& tab_;
};

}  // namespace brenlo
