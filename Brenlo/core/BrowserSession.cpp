/*
 * Keeps the registry of open windows and what they share: bookmarks, site icons, badges and tab
 * moves. A window enters through attach and leaves through remove, which takes the raw pointers to
 * it out of `active` and `commandWindow` before disposing it. A tab moves in two steps:
 * moveToWindow records a ticket and asks for a window, and attach hands the tab to the window that
 * brings that ticket. Badges flow from the tabs through badgedTabs into refreshDockBadge, which
 * sets the label, refreshes the notifications and then signals.
 */
#include "Brenlo/core/BrowserSession.h"

#include <algorithm>

#include "Brenlo/core/Browser.h"
#include "Brenlo/core/SmartNotifications.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/core/WebsiteBadges.h"
#include "Brenlo/platform/UUID.h"
#include "BuildConfig.h"

namespace brenlo {

namespace {

// A missing value and one that does not parse both give the default bookmarks; a list that parses
// is used as it is.
std::vector<Bookmark> storedBookmarks(Defaults& defaults) {
    if (auto value = defaults.value(BrowserSession::bookmarksKey))
        if (auto list = Bookmark::listFromJSON(*value)) return *list;
    return Bookmark::defaults();
}

}  // namespace

// Members are built in the order the class declares them, so the notifications exist before
// `ending_` and `bookmarks_`: their constructor may keep the session but must not read those two.
BrowserSession::BrowserSession(Defaults& defaults)
    : preferences(defaults),
      showWebsiteBadges(defaults.boolean(showWebsiteBadgesKey).value_or(true)),
      showDockBadges(defaults.boolean(showDockBadgesKey).value_or(true)),
      workspaceOrigin(build::workspaceOrigin),
      history(defaults),
      generation(newUUID()),
      defaults_(defaults),
      notifications_(std::make_unique<SmartNotifications>(*this)),
      bookmarks_(storedBookmarks(defaults)) {
    // Both switches persist, and every assignment shows at once in the dock and notifications.
    for (auto [field, key] : {std::pair{&showWebsiteBadges, showWebsiteBadgesKey}, {&showDockBadges, showDockBadgesKey}})
        // Captured by name: clang before 16 cannot capture a structured binding itself.
        field->signalWritten().connect([this, field = field, key = key] {
            defaults_.set(key, field->get());
            refreshDockBadge();
        });
}

std::vector<std::shared_ptr<Tab>> BrowserSession::badgedTabs() const {
    std::vector<std::shared_ptr<Tab>> badged;
    if (!showWebsiteBadges.get()) return badged;
    // Any non-zero badge counts, so a negative one, which stands for a dot without a number, is
    // included.
    for (const auto& window : windows.get())
        for (const auto& tab : window->tabs.get())
            if (tab->visibleBadge() != 0) badged.push_back(tab);
    return badged;
}

void BrowserSession::showBadgedTab(Tab& tab) {
    auto owner = tab.browser.lock();
    // The tab may have lost its window or its badge since the caller learned of it; then nothing
    // is selected or raised.
    if (!owner || tab.visibleBadge() == 0) return;
    owner->setCurrent(tab.shared_from_this());
    owner->bringForward();
}

void BrowserSession::refreshDockBadge() {
    if (ending_) return;
    std::map<std::string, int> origins;
    if (showDockBadges.get())
        for (const auto& tab : badgedTabs()) {
            if (!tab->badgeOrigin.get()) continue;
            // Starting at -1 lets a dot stay a dot while any real count wins. Tabs of one origin
            // with 3 and 5 give 5, not 8.
            auto [entry, added] = origins.try_emplace(**tab->badgeOrigin, -1);
            entry->second = std::max(entry->second, tab->visibleBadge());
        }
    std::optional<std::string> label;
    if (!origins.empty()) {
        long long total = 0;
        // Dots add nothing to a number: origins at 5 and -1 total 5. Only dots total 0, which is
        // passed on as -1 to get the dot label.
        for (const auto& [origin, count] : origins) total += std::max(count, 0);
        label = WebsiteBadges::label(total == 0 ? -1 : total);
    }
    dockLabel = label;
    notifications_->refresh();
    dockBadgeRefreshed.emit();
}

BrowserSession::~BrowserSession() {
    // The tabs clear their badges as they go; whoever listened for the dock may be gone already.
    ending_ = true;
    // Windows first: disposing one still reaches the features.
    while (!windows.get().empty()) windows.get().front()->willClose();
    agents.reset();
    approvals.reset();
    updates.reset();
}

void BrowserSession::setBookmarks(std::vector<Bookmark> list) {
    // Written out before the list is moved away on the next line.
    auto json = Bookmark::listJSON(list);
    bookmarks_.force(std::move(list));
    // Never removed: a list that cannot be written leaves the last stored one in the file, so the
    // next start shows that rather than the defaults.
    defaults_.set(bookmarksKey, std::move(json));
}

std::optional<FaviconCache::Icon> BrowserSession::savedIcon(const std::string& origin) const {
    for (const auto& bookmark : bookmarks_.get()) {
        if (!bookmark.iconPNG || FaviconCache::origin(bookmark.url) != origin) continue;
        // The first bookmark with an icon decides: if its bytes fail to validate, later bookmarks
        // of the origin are not tried.
        return FaviconCache::Icon::make(*bookmark.iconPNG);
    }
    return std::nullopt;
}

void BrowserSession::saveIcon(const FaviconCache::Icon& icon, const std::string& origin) {
    // Works on a copy, so observers see one finished change, and none when every matching bookmark
    // already has these bytes.
    auto list = bookmarks_.get();
    bool changed = false;
    for (auto& bookmark : list) {
        if (FaviconCache::origin(bookmark.url) != origin || bookmark.iconPNG == icon.png) continue;
        bookmark.iconPNG = icon.png;
        changed = true;
    }
    if (changed) setBookmarks(std::move(list));
}

void BrowserSession::refreshIcons() {
    if (!preferences.options().siteIcons) {
        agentIcons.clear();
        personalIcons.clear();
    }
    // The window and tab lists are copied, so the loops stay valid if resetting or resolving an
    // icon changes them.
    auto open = windows.get();
    for (const auto& window : open) {
        auto tabs = window->tabs.get();
        for (const auto& tab : tabs) {
            tab->resetIcon();
            if (auto view = tab->web.get()) tab->resolveIcon(view.get(), true);
        }
    }
}

// Registers and activates the window first, then picks its content: a requested ticket leaves it
// as it is, a pending move brings its tab, and otherwise the home page loads if the options ask
// for it.
void BrowserSession::attach(Browser& window, const std::optional<std::string>& ticket) {
    windows.modify([&](auto& list) { list.push_back(window.shared_from_this()); });
    activate(window);
    if (ticket && requested.count(*ticket)) return;
    if (ticket) {
        if (auto entry = transfers.find(*ticket); entry != transfers.end()) {
            std::string tabID = entry->second;
            // A ticket is spent on first use, even if the tab has closed meanwhile or the transfer
            // is refused; the window then falls through to the home page.
            transfers.erase(entry);
            for (const auto& source : windows.get()) {
                auto& tabs = source->tabs.get();
                auto found = std::find_if(tabs.begin(), tabs.end(), [&](const auto& tab) { return tab->id == tabID; });
                if (found == tabs.end()) continue;
                // An own reference, since the transfer takes the tab out of the list `found`
                // points into. The loop is left right after the attempt, because the transfer may
                // also change the window list.
                auto tab = *found;
                if (source->transfer(tab, window)) return;
                break;
            }
        }
    }
    if (window.current().get()->web.get()) return;
    Options options = preferences.options();
    if (!options.windowHome) return;
    if (auto home = options.home()) window.current().get()->load(*home);
}

void BrowserSession::activate(Browser& window) {
    if (active.get() == &window) return;
    // Sent while `active` still names the old window; activating the same window again sends
    // nothing.
    if (Browser* previous = active.get()) previous->deactivated.emit();
    active = &window;
}

void BrowserSession::remove(Browser& window) {
    // The registry may hold the last strong reference; the model must outlive its disposal.
    auto keep = window.shared_from_this();
    windows.modify([&](auto& list) {
        list.erase(std::remove(list.begin(), list.end(), keep), list.end());
    });
    if (commandWindow.get() == &window) commandWindow = nullptr;
    // Falls back to the window attached last among those left, not the one used before: with A, B
    // and C open, closing an active A makes C active.
    if (active.get() == &window) active = windows.get().empty() ? nullptr : windows.get().back().get();
    window.dispose();
    windowRemoved.emit(window);
}

void BrowserSession::moveToWindow(const std::shared_ptr<Tab>& tab) {
    if (!openWindow || !tab) return;
    auto source = tab->browser.lock();
    if (!source || !source->canMove(tab)) return;
    std::string ticket = newUUID();
    // Recorded before the window is asked for, since attach may look the ticket up before
    // openWindow returns.
    transfers[ticket] = tab->id;
    openWindow(ticket);
}

std::vector<std::shared_ptr<Tab>> BrowserSession::agentTabs() const {
    std::vector<std::shared_ptr<Tab>> found;
    for (const auto& window : windows.get())
        for (const auto& tab : window->tabs.get())
            if (tab->agent) found.push_back(tab);
    return found;
}

}  // namespace brenlo
