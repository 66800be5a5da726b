#pragma once

// Website attention beyond the tab strip: desktop notifications for background tabs whose badge
// rises, withdrawn when it goes; the dock menu's model of badged tabs and their requests; and
// what a chosen notification, dock-menu item or bell-menu item does. It only ever opens the
// review: the user decides in the review alert, which the window layer provides. Posting and
// withdrawing go to `Poster`, which the application connects to its notifications; tests
// record them.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Brenlo/platform/Clock.h"
#include "Brenlo/platform/Observable.h"

namespace brenlo {

class BrowserSession;
class Tab;
class WebsiteDecision;

class SmartNotifications {
public:
    static constexpr const char* enabledKey = "websiteAttentionNotifications";
    static constexpr const char* idPrefix = "Brenlo.site.";
    // The application action notifications and menus call with (id, action).
    static constexpr const char* actionName = "attention";
    static constexpr const char* decisionBody = "A request is waiting for your decision.";
    static constexpr const char* attentionBody = "This tab needs your attention.";
    static constexpr const char* approveAction = "approve";
    static constexpr const char* denyAction = "deny";
    static constexpr const char* showAction = "show";
    static constexpr const char* approveTitle = "Approve…";
    static constexpr const char* denyTitle = "Deny…";
    static constexpr const char* needsAttentionTitle = "Needs Attention";
    static constexpr const char* showOnWebsiteTitle = "Show on Website";
    static constexpr const char* deniedHint =
        "Allow notifications for Brenlo in your desktop\u2019s notification settings.";
    static constexpr double throttleSeconds = 30;
    // Characters of a request's title in menus.
    static constexpr std::size_t menuTitleLimit = 52;

    // One notification as posted: `decision` adds the approve and deny buttons.
    struct Notification {
        std::string id;
        std::string title;
        std::string body;
        bool decision = false;
        bool operator==(const Notification&) const = default;
    };
    struct Poster {
        std::function<void(const Notification&)> post;
        std::function<void(const std::string& id)> withdraw;
    };

    // One row of the dock menu (and of the application menu's attention section). A row with
    // an action is the pair (id, action) for handle(); a request row holds its submenu.
    struct MenuItem {
        std::string title;
        std::optional<std::pair<std::string, std::string>> action;
        int indent = 0;
        bool separator = false;
        std::vector<MenuItem> submenu;
        bool operator==(const MenuItem&) const = default;
    };

    explicit SmartNotifications(BrowserSession& session);
    SmartNotifications(const SmartNotifications&) = delete;
    SmartNotifications& operator=(const SmartNotifications&) = delete;

    // The user opted in; stored under `enabledKey`.
    Observable<bool> enabled;
    // A permission check runs; the Settings switch waits meanwhile.
    Observable<bool> requesting{false};
    // Why notifications stay off, shown under the Settings switch.
    Observable<std::optional<std::string>> hint;

    // Times the throttle; tests turn a manual one.
    Clock* clock = &Clock::shared();
    // Where notifications go; nothing is posted without one.
    Poster poster;
    // Whether the desktop shows notifications at all (a notification service on the bus).
    std::function<bool()> available = [] { return false; };
    // The application is in front (one of its windows is active).
    std::function<bool()> applicationActive = [] { return false; };
    // Brings the application to the front.
    std::function<void()> present;
    // Opens the review alert of `decision` of `tab`; calls `done` whenever it ends.
    std::function<void(std::shared_ptr<Tab> tab, std::shared_ptr<WebsiteDecision> decision, bool approve,
                       std::function<void()> done)>
        review;

    // The Settings switch: on only when the desktop shows notifications, else the hint.
    void setEnabled(bool on);
    // Brings the posted notifications in line with the badged tabs.
    void refresh();
    // Shows the tab that `id` names (a tab's or a request's id) and, for "approve" or "deny",
    // opens the review of that request. Never decides by itself.
    void handle(const std::string& id, const std::string& action);
    // The badged tabs and their requests; empty when nothing is badged.
    std::vector<MenuItem> dockMenu() const;
    // Withdraws every notification this run posted (at quit).
    void withdrawAll();

    bool reviewing() const { return reviewing_; }
    // What is posted now, by id.
    const std::map<std::string, int>& counted() const { return previous_; }

private:
    BrowserSession& session_;
    std::map<std::string, int> previous_;
    // Origin to the time (seconds on the clock) of its last notification.
    std::map<std::string, double> lastAlert_;
    bool reviewing_ = false;
};

}  // namespace brenlo
