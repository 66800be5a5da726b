#pragma once

// Site icons follow every tab's page: gone when a load starts or the page goes, the remembered
// one when the page commits, a fresh one once it has finished. The isolated world the icon
// script runs in is registered with each page's scripts. A change of the site-icon option
// re-resolves the icons of every tab. An object of this type follows one tab and writes its
// `favicon`.

#include <memory>
#include <string>

#include <webkit/webkit.h>

#include "Brenlo/core/TabFeature.h"
#include "Brenlo/platform/GObjectPtr.h"
#include "Brenlo/platform/Task.h"

namespace brenlo {

class BrowserSession;
class Tab;

class SiteIcons : public TabFeature {
public:
    // A finished page is asked for its icon this long after it finished.
    static constexpr unsigned iconDelayMs = 180;

    static void install(BrowserSession& session);
    // The icons of `tab`; none when site icons are not composed into its session.
    static SiteIcons* find(const Tab& tab);

    explicit SiteIcons(Tab& tab);

    // Stops a pending icon fetch and shows no icon.
    void reset();
    // Chooses the icon of the page in `view`: when it has just committed (`finished` false) the
    // one remembered for its origin at once, when it has finished loading a fresh one a moment
    // later. Nothing happens without a window or with site icons off.
    void resolve(WebKitWebView* view, bool finished);
    // Forgets the icon shown and asks the page shown for a fresh one (the option changed).
    void refresh();

private:
    static Task<void> fetch(std::weak_ptr<Tab> weak, GObjectPtr<WebKitWebView> view, std::string origin);

    Tab& tab_;
    TaskSlot task_;
};

}  // namespace brenlo
