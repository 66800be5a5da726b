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

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Brenlo/core/PageScripts.h"

namespace brenlo {

class BrowserSession;
class Tab;

class WebsiteBadges {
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

    // Follows every personal tab: registers the scripts and handlers with each of its pages.
    static void install(BrowserSession& session);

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
};

}  // namespace brenlo
