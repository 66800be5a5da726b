#include "Brenlo/live/LiveFeatures.h"

#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/PageControls.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/live/LiveCall.h"
#include "Brenlo/live/LivePreferences.h"
#include "Brenlo/live/LiveYouTube.h"
#include "Brenlo/core/VoiceDraft.h"

namespace brenlo::live {

void install(BrowserSession& session) {
    session.livePreferences.emplace(&session.defaults());
    session.windowFeatures.add("live", attachWindow);
    session.tabFeatures.add("live", attachTab);
    // Switching agent access off clears every window's dictation draft.
    session.enabled.observe([&session] {
        if (session.enabled.get()) return;
        for (const auto& window : session.windows.get())
            if (window->voice) window->voice->clear();
    });
}

void attachWindow(Browser& window) {
    window.voice.emplace();
    LiveCall& call = window.live.emplace(*window.session.livePreferences);
    call.control.browser = window.weak_from_this();
    // The window owns both signals and both parts, so neither outlives the other.
    Browser* model = &window;
    // Sharing ends before control hears of the new tab, so no frame of the old tab goes out after.
    window.selectingTab.connect([model](const Browser::TabRef& next) {
        model->live->stopSharing();
        model->live->control.changedTab(*next);
    });
    window.togglingLive.connect([model](bool opening) {
        if (opening)
            model->voice->cancel();
        else
            model->live->dismiss();
    });
    window.resigned.connect([model] {
        model->live->stopSharing();
        if (model->live->phase.get() == LiveCall::Phase::talking) model->live->control.pause();
        model->voice->cancel();
    });
    window.deactivated.connect([model] { model->voice->cancel(); });
    window.disposing.connect([model] {
        model->live->dismiss();
        model->voice->clear();
    });
}

void attachTab(Tab& tab) {
    // Only a personal tab is ever controlled by the model, or searched on the caller's word.
    if (!tab.agent) {
        PageControls::enable(tab, LiveControl::world());
        PageControls::enable(tab, LiveYouTube::world());
    }
    tab.pageStarted.connect([&tab] {
        auto owner = tab.browser.lock();
        if (!owner || !owner->live) return;
        owner->live->stopSharing(&tab);
        owner->live->control.navigating(tab);
    });
}

}  // namespace brenlo::live
