#include "Brenlo/core/Tab.h"

#include <glib.h>

#include "BuildConfig.h"
#include "Brenlo/core/Address.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/platform/UUID.h"

namespace brenlo {

Tab::Tab(bool isAgent) : id(newUUID()), agent(isAgent), documentID(newUUID()), loginDocument(newUUID()) {}

Tab::~Tab() = default;

bool Tab::loading() const { return web.get() && webkit_web_view_is_loading(web.get().get()); }

bool Tab::presentingFullscreen() const {
    // WebKitGTK reports element full screen through the enter/leave signals only; the page
    // view keeps track of it once pages can be shown.
    return false;
}

bool Tab::keepForBadges() const {
    auto owner = browser.lock();
    return owner && badgeOrigin.get() == std::string(build::workspaceOrigin) && !badgeMuted.get() &&
           owner->session.showWebsiteBadges.get();
}

void Tab::load(const std::string& address) {
    failure = std::nullopt;
    url = address;
    bool isPlayground = address == Address::playground;
    playground_ = isPlayground;
    if (isPlayground) {
        title = std::string(playgroundTitle);
        return;
    }
    GUri* parsed = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
    const char* host = parsed ? g_uri_get_host(parsed) : nullptr;
    title = host && *host ? std::string(host) : std::string(loadingTitle);
    if (parsed) g_uri_unref(parsed);
}

void Tab::detach() {
    if (auto owner = browser.lock()) owner->passwords.invalidate(*this);
}

void Tab::exitFullscreen() {}

}  // namespace brenlo
