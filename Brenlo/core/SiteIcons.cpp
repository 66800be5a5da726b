/*
 * Keeps a tab's favicon in step with its page by listening to the tab's load signals. On commit,
 * resolve() shows a remembered icon at once; on finish it starts fetch(), a coroutine held in
 * task_ that waits, asks the cache and checks the tab again before writing. A new load, a page
 * that goes away or a refresh cancels that task. Agent and personal tabs use separate caches, and
 * only personal ones read or write the session's saved icons.
 */
#include "Brenlo/core/SiteIcons.h"

#include <optional>

#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/FaviconCache.h"
#include "Brenlo/core/PageScripts.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/platform/SleepUntil.h"

namespace brenlo {

namespace {

std::string viewAddress(WebKitWebView* view) {
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    return uri ? std::string(uri) : std::string();
}

}  // namespace

void SiteIcons::install(BrowserSession& session) {
    session.tabFeatures.add("siteIcons",
                            [](Tab& tab) -> std::unique_ptr<TabFeature> { return std::make_unique<SiteIcons>(tab); });
    // Every change of the option, wherever it is made, turns icons off or brings them back.
    auto shown = std::make_shared<bool>(session.preferences.options().siteIcons);
    // Called for a change of any option; the shared last value lets only a switch of siteIcons
    // through.
    session.preferences.observe([&session, shown] {
        bool now = session.preferences.options().siteIcons;
        if (now == *shown) return;
        *shown = now;
        session.refreshIcons();
    });
}

SiteIcons* SiteIcons::find(const Tab& tab) { return tab.feature<SiteIcons>(); }

SiteIcons::SiteIcons(Tab& tab) : tab_(tab) {
    // The tab destroys this object before its signals, which no handler here outlives.
    tab.installingScripts.connect(
        [](PageScripts& scripts) { scripts.addWorld(PageScripts::world(FaviconCache::worldSuffix)); });
    tab.pageStarted.connect([this] { reset(); });
    tab.pageCommitted.connect([this] {
        if (auto view = tab_.web.get()) resolve(view.get(), false);
    });
    tab.pageFinished.connect([this] {
        if (auto view = tab_.web.get()) resolve(view.get(), true);
    });
    tab.pageGone.connect([this] { reset(); });
}

void SiteIcons::reset() {
    task_.cancel();
    if (tab_.favicon.get()) tab_.favicon.force(std::nullopt);
}

// With the option off, reset() has removed the icon and resolve() returns early, so the tab stays
// without one.
void SiteIcons::refresh() {
    reset();
    if (auto view = tab_.web.get()) resolve(view.get(), true);
}

void SiteIcons::resolve(WebKitWebView* view, bool finished) {
    auto owner = tab_.browser.lock();
    if (!owner || !owner->options().siteIcons) return;
    std::string address = viewAddress(view);
    auto origin = address.empty() ? std::nullopt : FaviconCache::origin(address);
    if (!origin) return;
    FaviconCache& cache = tab_.agent ? owner->session.agentIcons : owner->session.personalIcons;
    if (!finished) {
        auto icon = cache.cached(*origin);
        // Agent tabs never show what the user's bookmarks keep.
        if (!icon && !tab_.agent) icon = owner->session.savedIcon(*origin);
        // Written even when nothing was found, which leaves the favicon empty until the fetch that
        // follows the finished load.
        tab_.favicon.force(std::move(icon));
        return;
    }
    task_ = fetch(tab_.weak_from_this(), GObjectPtr<WebKitWebView>::retain(view), *origin);
}

// Static and given its own weak tab, retained view and origin copy, so it uses no SiteIcons member
// after it suspends.
Task<void> SiteIcons::fetch(std::weak_ptr<Tab> weak, GObjectPtr<WebKitWebView> view, std::string origin) {
    auto delay = sleepFor(iconDelayMs);
    try {
        co_await delay;
    } catch (const TaskCancelled&) {
        co_return;
    }
    auto tab = weak.lock();
    auto owner = tab ? tab->browser.lock() : nullptr;
    // During the delay the tab may have closed, changed its view or lost its browser.
    if (!tab || tab->web.get() != view || !owner) co_return;
    FaviconCache& cache = tab->agent ? owner->session.agentIcons : owner->session.personalIcons;
    auto fetching = cache.load(origin, *tab);
    // Nothing is kept alive by a fetch in flight.
    tab.reset();
    owner.reset();
    std::optional<FaviconCache::Icon> icon;
    try {
        icon = co_await fetching;
    } catch (const TaskCancelled&) {
        co_return;
    }
    // Cancellation is checked here too, for a load that returned normally after the task was
    // cancelled.
    if (!icon || co_await isCancelled()) co_return;
    tab = weak.lock();
    if (!tab || tab->web.get() != view) co_return;
    owner = tab->browser.lock();
    // An icon loaded for one origin is dropped if the tab's address now has another, or if icons
    // were switched off meanwhile.
    if (!owner || !owner->options().siteIcons || FaviconCache::origin(tab->url.get()) != origin) co_return;
    // An unchanged image is not written again; the save for personal tabs below happens either
    // way.
    if (!tab->favicon.get() || tab->favicon.get()->image != icon->image) tab->favicon.force(*icon);
    if (!tab->agent) owner->session.saveIcon(*icon, origin);
}

}  // namespace brenlo
