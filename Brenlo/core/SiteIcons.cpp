#include "Brenlo/core/SiteIcons.h"

#include <memory>

#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/FaviconCache.h"
#include "Brenlo/core/PageScripts.h"
#include "Brenlo/core/Tab.h"

namespace brenlo::SiteIcons {

namespace {

void follow(Tab& tab) {
    // The tab owns these signals, so the handlers go with it.
    tab.installingScripts.connect(
        [](PageScripts& scripts) { scripts.addWorld(PageScripts::world(FaviconCache::worldSuffix)); });
    tab.pageStarted.connect([&tab] { tab.resetIcon(); });
    tab.pageCommitted.connect([&tab] {
        if (auto view = tab.web.get()) tab.resolveIcon(view.get(), false);
    });
    tab.pageFinished.connect([&tab] {
        if (auto view = tab.web.get()) tab.resolveIcon(view.get(), true);
    });
    tab.pageGone.connect([&tab] { tab.resetIcon(); });
}

}  // namespace

void install(BrowserSession& session) {
    session.tabFeatures.add("siteIcons", follow);
    // Every change of the option, wherever it is made, turns icons off or brings them back.
    auto shown = std::make_shared<bool>(session.preferences.options().siteIcons);
    session.preferences.observe([&session, shown] {
        bool now = session.preferences.options().siteIcons;
        if (now == *shown) return;
        *shown = now;
        session.refreshIcons();
    });
}

}  // namespace brenlo::SiteIcons
