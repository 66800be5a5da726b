/*
 * Turns the badges of website tabs into desktop notifications and dock menu rows, and routes a
 * chosen row or notification back to its tab. refresh() compares the session's badged tabs with
 * the counts kept from its last run, posts what rose and withdraws what went. setEnabled() stores
 * the switch and then runs refresh(), so turning it off clears what is posted. handle() shows the
 * tab and at most opens a review, one at a time.
 */
#include "Brenlo/core/SmartNotifications.h"

#include <algorithm>
#include <set>

#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/core/WebsiteBadges.h"
#include "Brenlo/core/WebsiteDecision.h"
#include "Brenlo/platform/Characters.h"

namespace brenlo {

namespace {

// The first waiting request names the notification, otherwise the tab does. When that request
// goes, the id changes, so refresh() withdraws the old id and treats the next as new.
std::string notificationID(const Tab& tab) {
    const auto& decisions = WebsiteBadges::of(tab).decisions.get();
    return SmartNotifications::idPrefix + (decisions.empty() ? tab.id : decisions.front()->id);
}

// The tab the user looks at: the current tab of the key window of the application in front.
bool inFront(const BrowserSession& session, const Tab& tab, bool active) {
    if (!active) return false;
    auto owner = tab.browser.lock();
    return owner && session.commandWindow.get() == owner.get() && owner->current().get().get() == &tab;
}

}  // namespace

SmartNotifications::SmartNotifications(BrowserSession& session)
    : enabled(session.defaults().boolean(enabledKey).value_or(false)), session_(session) {}

void SmartNotifications::setEnabled(bool on) {
    // The availability check and the observers can call back in here; such a call is dropped, even
    // one that turns notifications off.
    if (requesting.get()) return;
    hint = std::nullopt;
    if (!on) {
        enabled = false;
        session_.defaults().set(enabledKey, false);
        refresh();
        return;
    }
    // The desktop has no permission to ask for: notifications show when a notification service
    // runs, and the user manages them in the desktop's own settings.
    requesting = true;
    bool granted = available && available();
    enabled = granted;
    session_.defaults().set(enabledKey, granted);
    if (!granted) hint = std::string(deniedHint);
    refresh();
    requesting = false;
}

void SmartNotifications::refresh() {
    // When disabled, work remains only while earlier ids are left: the tab list stays empty, so
    // all of them are withdrawn below.
    if (!enabled.get() && previous_.empty()) return;
    double now = clock->seconds();
    // An alert at second 100 still blocks its origin at 129 and is forgotten at 130.
    std::erase_if(lastAlert_, [now](const auto& entry) { return now - entry.second >= throttleSeconds; });
    std::vector<std::shared_ptr<Tab>> tabs;
    if (enabled.get()) tabs = session_.badgedTabs();
    bool active = applicationActive && applicationActive();
    std::map<std::string, int> counted;
    for (const auto& tab : tabs) {
        const auto& origin = WebsiteBadges::of(*tab).badgeOrigin.get();
        if (!origin) continue;
        std::string id = notificationID(*tab);
        // A badge without a positive number counts as 1, so going from 0 to 1 is no rise.
        int count = std::max(WebsiteBadges::visibleBadge(*tab), 1);
        // Recorded before the checks below, so a rise held back by the front tab or the throttle
        // is not posted later: after a silent 1 to 2, only 3 can alert.
        counted[id] = count;
        if (auto before = previous_.find(id); before != previous_.end() && before->second >= count) continue;
        if (inFront(session_, *tab, active)) continue;
        if (lastAlert_.count(*origin)) continue;
        lastAlert_[*origin] = now;
        bool decision = !WebsiteBadges::of(*tab).decisions->empty();
        if (poster.post) poster.post({id, *origin, decision ? decisionBody : attentionBody, decision});
    }
    // Ids whose alert was held back are in here too, so withdraw may get one that was never
    // posted.
    for (const auto& [id, count] : previous_)
        if (!counted.count(id) && poster.withdraw) poster.withdraw(id);
    previous_ = std::move(counted);
}

void SmartNotifications::withdrawAll() {
    if (poster.withdraw)
        for (const auto& [id, count] : previous_) poster.withdraw(id);
    // Throttle times stay, so an origin alerted moments ago remains quiet if refresh() runs again.
    previous_.clear();
}

void SmartNotifications::handle(const std::string& id, const std::string& action) {
    auto tabs = session_.badgedTabs();
    auto found = std::find_if(tabs.begin(), tabs.end(), [&](const auto& tab) {
        const auto& list = WebsiteBadges::of(*tab).decisions.get();
        return tab->id == id || std::any_of(list.begin(), list.end(), [&](const auto& d) { return d->id == id; });
    });
    if (found == tabs.end()) return;
    auto tab = *found;
    if (present) present();
    session_.showBadgedTab(*tab);
    if (action != approveAction && action != denyAction) return;
    const auto& list = WebsiteBadges::of(*tab).decisions.get();
    // Looked up again by request id after the tab is shown; a tab's id matches no request and ends
    // here.
    auto decision = std::find_if(list.begin(), list.end(), [&](const auto& d) { return d->id == id; });
    if (decision == list.end() || reviewing_ || !review) return;
    // Set before the call because review may finish at once. Until it calls done, further approve
    // or deny choices only show their tab.
    reviewing_ = true;
    review(tab, *decision, action == approveAction, [this] { reviewing_ = false; });
}

std::vector<SmartNotifications::MenuItem> SmartNotifications::dockMenu() const {
    auto tabs = session_.badgedTabs();
    std::vector<MenuItem> menu;
    if (tabs.empty()) return menu;
    menu.push_back({needsAttentionTitle, std::nullopt, 0, false, {}});
    for (const auto& tab : tabs) {
        std::string title = WebsiteBadges::label(WebsiteBadges::visibleBadge(*tab)) + "   " + WebsiteBadges::of(*tab).badgeOrigin->value_or("");
        menu.push_back({title, std::make_pair(tab->id, std::string(showAction)), 0, false, {}});
        for (const auto& decision : WebsiteBadges::of(*tab).decisions.get()) {
            std::string heading = characters::prefix(decision->title, menuTitleLimit) + " · " + decision->siteID;
            // The request row has no action of its own; its submenu rows carry the request's id to
            // handle().
            MenuItem item{heading, std::nullopt, 1, false, {}};
            item.submenu = {
                {showOnWebsiteTitle, std::make_pair(decision->id, std::string(showAction)), 0, false, {}},
                {"", std::nullopt, 0, true, {}},
                {approveTitle, std::make_pair(decision->id, std::string(approveAction)), 0, false, {}},
                {denyTitle, std::make_pair(decision->id, std::string(denyAction)), 0, false, {}},
            };
            menu.push_back(std::move(item));
        }
    }
    return menu;
}

}  // namespace brenlo
