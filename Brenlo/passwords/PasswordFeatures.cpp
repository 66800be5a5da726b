/*
 * Connects password-manager pairing to a browser session through callbacks. `install` fills the
 * session's service hooks and registers one attach function for windows and one for tabs.
 * `attachWindow` gives a window its login controller, and the handlers set by `attachTab` later
 * look that controller up through the tab's current window. The Live functions stand apart from
 * this flow: each builds a wire request, sends it through `LockwynClient` and unpacks one field of
 * the answer.
 */
#include "Brenlo/passwords/PasswordFeatures.h"

#include <gtk/gtk.h>

#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/passwords/LockwynClient.h"
#include "Brenlo/passwords/LockwynController.h"
#include "Brenlo/passwords/LoginForm.h"
#include "Brenlo/passwords/LoginApprovals.h"
#include "Brenlo/passwords/LoginDocument.h"

namespace brenlo::passwords {

void install(BrowserSession& session) {
    // Must exist before a window is attached, because `attachWindow` dereferences
    // `session.approvals` unchecked.
    session.approvals.emplace(session.defaults());
    session.services.openLiveSession = openLiveSession;
    // The lambda leaves out the third argument, so these calls use the default of no pairing and
    // `listLiveKeys` falls back to the build's own.
    session.services.listLiveKeys = [](std::string site, bool deviceKeys) {
        return listLiveKeys(std::move(site), deviceKeys);
    };
    session.windowFeatures.add("passwords", attachWindow);
    session.tabFeatures.add("passwords", attachTab);
}

LockwynWire::Request liveKeysRequest(std::string site, bool deviceKeys) {
    LockwynWire::Request request;
    request.action = LockwynWire::Action::liveKeys;
    request.site = std::move(site);
    request.deviceKeys = deviceKeys;
    return request;
}

Task<std::vector<LiveKeyChoice>> listLiveKeys(std::string site, bool deviceKeys, std::optional<LockwynPairing> pairing) {
    auto sending = LockwynClient::send(liveKeysRequest(std::move(site), deviceKeys),
                                       pairing ? std::move(*pairing) : LockwynPairing::build());
    LockwynWire::Answer answer = co_await sending;
    std::vector<LiveKeyChoice> keys;
    // `value_or` copies the list into a temporary that lives as long as the loop, so the moves
    // empty that copy and leave `answer` intact.
    for (auto& choice : answer.choices.value_or(std::vector<LockwynWire::Choice>{}))
        keys.push_back({std::move(choice.id), std::move(choice.title), choice.device});
    co_return keys;
}

LockwynWire::Request liveSessionRequest(const LiveKeyRequest& live) {
    LockwynWire::Request request;
    request.action = LockwynWire::Action::liveSession;
    request.site = live.site;
    request.account = live.account;
    request.deviceKeys = live.deviceKeys;
    request.offer = live.offer;
    request.timing = live.timing;
    request.control = live.control;
    request.fast = live.fast;
    request.priority = live.priority;
    return request;
}

// `live` is taken by value so that the coroutine owns it and does not depend on the caller's
// object.
Task<std::optional<std::string>> openLiveSession(LiveKeyRequest live) {
    auto sending = LockwynClient::send(liveSessionRequest(live));
    LockwynWire::Answer answer = co_await sending;
    co_return answer.liveAnswer;
}

void attachWindow(Browser& window) {
    window.passwords.emplace(*window.session.approvals, window.session.focus);
    // The callbacks below keep this plain pointer, so the window must outlive any call to them.
    Browser* model = &window;
    // The controller goes with the window model, before the flag it keeps.
    window.passwords->presented.observe([model] { model->showPasswords = model->passwords->presented.get(); });
    window.leavingTab.connect([model](const Browser::TabRef& old) { model->passwords->invalidate(*old); });
    window.disposing.connect([model] { model->passwords->close(); });
}

std::unique_ptr<TabFeature> attachTab(Tab& tab) {
    auto document = std::make_unique<LoginDocument>();
    // Taken before `document` is moved out to the caller; the page-start handler uses it, so the
    // document must live as long as that handler can run.
    LoginDocument* login = document.get();
    // Agent tabs never reach the password manager, so their pages never get the form script.
    if (!tab.agent) tab.installingScripts.connect([](PageScripts& scripts) { LoginForm::install(scripts); });
    // The window is looked up at each event, so the tab's owner at that moment is told, and a tab
    // without a window or controller is skipped.
    auto invalidate = [&tab] {
        if (auto owner = tab.browser.lock(); owner && owner->passwords) owner->passwords->invalidate(tab);
    };
    // A personal page that navigates loses its login flow; any page that goes does.
    tab.pageStarted.connect([&tab, login, invalidate] {
        if (tab.agent) return;
        login->renew();
        invalidate();
    });
    tab.pageGone.connect(invalidate);
    tab.pageFinished.connect([&tab] {
        if (tab.agent) return;
        auto owner = tab.browser.lock();
        if (!owner || !owner->passwords || !owner->options().autoLogin) return;
        // Automatic sign-in only in the window the user is looking at (or at its sheet).
        GtkWidget* page = tab.web.get() ? GTK_WIDGET(tab.web.get().get()) : nullptr;
        // A page widget that is not placed in a window has no root, and then nothing is
        // considered.
        GtkRoot* root = page ? gtk_widget_get_root(page) : nullptr;
        if (root && GTK_IS_WINDOW(root) && owner->session.focus.key(GTK_WINDOW(root)))
            owner->passwords->considerAutomatic(tab);
    });
    return document;
}

}  // namespace brenlo::passwords
