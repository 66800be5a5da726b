#pragma once

// Site icons follow every tab's page: gone when a load starts or the page goes, the remembered
// one when the page commits, a fresh one once it has finished. The isolated world the icon
// script runs in is registered with each page's scripts. A change of the site-icon option
// re-resolves the icons of every tab.

namespace brenlo {

class BrowserSession;

namespace SiteIcons {

void install(BrowserSession& session);

}  // namespace SiteIcons

}  // namespace brenlo
