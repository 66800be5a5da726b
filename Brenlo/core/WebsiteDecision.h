#pragma once

// One pending approve-or-deny request a personal page put to the user: a page request, raised
// through the page bridge and answered on the page's waiting call, or a workspace request from
// the web workspace's feed, answered through the function the workspace defines in its isolated
// world. A request is bound to the tab's document and origin of the moment it was raised: it can
// be reviewed and decided only while the tab still shows that very document, and decided once.
// It does not keep its tab; every operation is handed the tab.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <webkit/webkit.h>

#include "Brenlo/core/PageScripts.h"
#include "Brenlo/platform/GObjectPtr.h"
#include "Brenlo/platform/Task.h"

namespace brenlo {

class Tab;

class WebsiteDecision {
public:
    static constexpr const char* unavailableText =
        "The request changed or is no longer available. Review it on the website.";
    static constexpr const char* withdrawnText = "The page withdrew this request or left the document.";
    // Runs in the workspace's world with the string arguments "token" and "action".
    static constexpr const char* workspaceScript = "return globalThis.BrenloDecision?.(token, action) ?? null";
    static constexpr const char* approveAction = "approve";
    static constexpr const char* denyAction = "deny";
    static constexpr const char* reviewAction = "review";
    static constexpr std::size_t idLimit = 96;      // UTF-8 bytes
    static constexpr std::size_t titleLimit = 160;  // UTF-8 bytes

    // Takes the tab's document id and committed origin of this moment.
    WebsiteDecision(const Tab& tab, std::string siteID, std::string title, std::optional<std::string> token,
                    std::optional<std::string> details, std::shared_ptr<PageScripts::Reply> reply);
    WebsiteDecision(const WebsiteDecision&) = delete;
    WebsiteDecision& operator=(const WebsiteDecision&) = delete;

    // Names the request in notifications and menus.
    const std::string id;
    // The page's or workspace's own identifier of the request.
    const std::string siteID;
    const std::string title;
    const std::string document;
    // The tab's badge origin when the request was raised; empty when it had none.
    const std::string origin;
    // Workspace requests only.
    const std::optional<std::string> token;
    // Page requests only: what the user reads before deciding.
    const std::optional<std::string> details;

    bool submitted() const { return submitted_; }
    // The page still waits for its answer.
    bool waiting() const { return reply_ != nullptr; }

    // Not blank after trimming white space and line breaks, at most `limit` UTF-8 bytes counted
    // untrimmed, and no control, format or bidirectional-control character.
    static bool safeLabel(std::string_view text, std::size_t limit);

    // The tab's web view while the request still stands for what the tab shows; else throws
    // BrenloError(unavailableText).
    GObjectPtr<WebKitWebView> validate(const Tab& tab) const;
    // The text to show before deciding: a page request's details (the page is not asked), or
    // what the workspace answers to "review".
    Task<std::string> review(std::shared_ptr<Tab> tab);
    // Delivers "approve" or "deny" once; every path after the first validation removes the request.
    Task<void> decide(std::shared_ptr<Tab> tab, bool approve);
    // Calls the workspace's decision function; its answer as JSON, none for none.
    Task<std::optional<std::string>> workspace(std::shared_ptr<Tab> tab, GObjectPtr<WebKitWebView> view,
                                               std::string action);
    // Tells a waiting page the request was withdrawn; a second call does nothing.
    void cancel();

private:
    void removeFrom(Tab& tab);

    std::shared_ptr<PageScripts::Reply> reply_;
    bool submitted_ = false;
};

}  // namespace brenlo
