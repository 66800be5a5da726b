#include "Brenlo/app/Composition.h"

#include "Brenlo/agents/AgentAccess.h"
#include "Brenlo/agents/PageTools.h"
#include "Brenlo/core/PointerFeatures.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/SiteIcons.h"
#include "Brenlo/core/WebsiteBadges.h"
#include "Brenlo/live/LiveFeatures.h"
#include "Brenlo/passwords/PasswordFeatures.h"
#include "Brenlo/platform/Defaults.h"
#include "Brenlo/updates/UpdateFeatures.h"
#include "Brenlo/window/WindowFeatures.h"

namespace brenlo {

void compose(BrowserSession& session) {
    updates::install(session);
    // Window features: Live, then the login flow, then agent access (recordings and claims).
    // Tab features: Live, then site icons, then the website badges bridge, then the login flow, then the window's focus hand-off, the agent
    // pointer, then the page tools' script world on agent tabs.
    live::install(session);
    SiteIcons::install(session);
    WebsiteBadges::install(session);
    passwords::install(session);
    AgentAccess::install(session);
    window::install(session);
    pointer::install(session);
    PageTools::install(session);
}

BrowserSession& BrowserSession::shared() {
    static BrowserSession* session = [] {
        auto* made = new BrowserSession(Defaults::standard());
        compose(*made);
        return made;
    }();
    return *session;
}

}  // namespace brenlo
