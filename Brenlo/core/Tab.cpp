#include "Brenlo/core/Tab.h"

#include <algorithm>
#include <utility>

#include <glib.h>

#include "BuildConfig.h"
#include "Brenlo/address/Address.h"
#include "Brenlo/address/Uri.h"
#include "Brenlo/core/AgentPointer.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/Resources.h"
#include "Brenlo/core/WebsiteDataStore.h"
#include "Brenlo/platform/Characters.h"
#include "Brenlo/platform/SoftwareRendering.h"
#include "Brenlo/platform/UUID.h"

namespace brenlo {

namespace {

constexpr std::string_view blankPage = "about:blank";

std::string viewAddress(WebKitWebView* view) {
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    return uri ? std::string(uri) : std::string();
}

}  // namespace

Tab::Tab(bool isAgent) : id(newUUID()), agent(isAgent), documentID(newUUID()) {}

Tab::~Tab() {
    // Features hold on to the tab and its signals: they go first, the last attached first.
    while (!features_.empty()) features_.pop_back();
    // Nobody is told: observers of a tab that is going away must not look at it.
    if (view_) {
        view_->disconnect();
        webkit_web_view_stop_loading(view_->view());
        view_.reset();
    }
    wakeWaiter();
}

bool Tab::loading() const { return view_ && webkit_web_view_is_loading(view_->view()); }

bool Tab::presentingFullscreen() const { return view_ && view_->fullscreen(); }

void Tab::showPointer(std::optional<AgentPoint> point) {
    if (auto* pointer = feature<AgentPointer>()) pointer->show(std::move(point));
}

void Tab::adopt(std::unique_ptr<TabFeature> feature) {
    if (feature) features_.push_back(std::move(feature));
}

// ---- the web view --------------------------------------------------------------------------

void Tab::install(WebView::Configuration configuration) {
    releaseView();
    auto owner = browser.lock();
    WebKitSettings* settings = configuration.settings.get();
    webkit_settings_set_enable_fullscreen(settings, TRUE);
    if (softwareRendering::chosen())
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    std::optional<Options> options;
    if (owner) options = owner->options();
    if (!agent && options) {
        // The website-badges scripts go into configuration.content here once the bridge exists.
        webkit_settings_set_javascript_can_open_windows_automatically(settings, !options->blockPopups);
        if (!options->allowAutoplay) webkit_settings_set_media_playback_requires_user_gesture(settings, TRUE);
    }
    scripts_ = std::make_unique<PageScripts>(configuration.content.get());
    installingScripts.emit(*scripts_);
    view_ = std::make_unique<WebView>(std::move(configuration), *this);
    view_->setSwipeGestures(options ? options->gestures : true);
    if (!agent && options && options->zoom != 100) webkit_web_view_set_zoom_level(view_->view(), options->zoom / 100.0);
    web = view_->pointer();
}

void Tab::setSwipeGestures(bool on) {
    if (view_) view_->setSwipeGestures(on);
}

std::optional<bool> Tab::swipeGestures() const {
    if (!view_) return std::nullopt;
    return view_->swipeGestures();
}

void Tab::load(const std::string& address) {
    if (!view_) {
        WebView::Configuration configuration;
        if (agent) {
            auto owner = browser.lock();
            configuration.store = owner && owner->session.services.agentStore ? owner->session.services.agentStore()
                                                                     : WebsiteDataStore::ephemeral();
        } else {
            configuration.store = GObjectPtr<WebKitNetworkSession>::retain(WebsiteDataStore::personal());
            configuration.context = GObjectPtr<WebKitWebContext>::retain(WebsiteDataStore::personalContext());
        }
        install(std::move(configuration));
    }
    failure = std::nullopt;
    url = address;
    bool isPlayground = address == Address::playground;
    playground_ = isPlayground;
    if (isPlayground) {
        title = std::string(playgroundTitle);
        // Without a base address the page can reach nothing relative, and WebKit calls it about:blank.
        askedAddress_.clear();
        webkit_web_view_load_html(view_->view(), Resources::text(playgroundResource).c_str(), nullptr);
        return;
    }
    auto parsed = Uri::parse(address);
    auto host = parsed ? parsed->host() : std::nullopt;
    title = host && !host->empty() ? *host : std::string(loadingTitle);
    askedAddress_ = address;
    webkit_web_view_load_uri(view_->view(), address.c_str());
}

void Tab::reload() {
    failure = std::nullopt;
    if (!Uri::parse(url.get())) {
        if (view_) webkit_web_view_reload(view_->view());
        return;
    }
    if (url.get() == Address::playground) {
        load(url.get());
        return;
    }
    // A first load that never committed leaves the view without an address: nothing to reload.
    if (!view_ || viewAddress(view_->view()).empty()) load(url.get());
    else webkit_web_view_reload(view_->view());
}

void Tab::goBack() {
    if (view_) webkit_web_view_go_back(view_->view());
}

void Tab::goForward() {
    if (view_) webkit_web_view_go_forward(view_->view());
}

void Tab::stopLoading() {
    if (view_) webkit_web_view_stop_loading(view_->view());
}

void Tab::exitFullscreen() {
    if (view_) view_->leaveFullscreen();
}

void Tab::detach() {
    pageGone.emit();
    wakeWaiter();
    releaseView();
}

void Tab::releaseView() {
    loadingIndicator_.cancel();
    requestTimer_.cancel();
    if (!view_) return;
    // The page says nothing more to this tab from here on.
    view_->disconnect();
    webkit_web_view_stop_loading(view_->view());
    view_->pauseMedia();
    view_->leaveFullscreen();
    view_->removeFromParent();
    view_.reset();
    scripts_.reset();
    refused_ = failed_ = committed_ = false;
    untitledVisit_.reset();
    web = GObjectPtr<WebKitWebView>();
}

// ---- waiting for a load ----------------------------------------------------------------------

Task<void> Tab::waitForLoad(Clock::Monotonic deadline) {
    if (!loading()) co_return;
    auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::shared().monotonic());
    try {
        co_await untilCompleted<void>([&](Completion<void>& loaded) {
            loaded.expireAfter(std::max(remaining, std::chrono::milliseconds::zero()));
            std::erase_if(waiters_, [](const auto& waiter) { return !waiter.pending(); });
            waiters_.push_back(loaded.completer());
        });
    } catch (const TaskCancelled&) {
        // A cancelled wait ends as any other: its caller re-checks the tab after it either way.
    }
}

void Tab::wakeWaiter() {
    auto pending = std::move(waiters_);
    waiters_.clear();
    // On the next turn: the waiting caller must not run inside a WebKit signal of this page.
    for (auto& waiter : pending) detail::postToMain([waiter] { waiter.complete(); });
}

// ---- loading state ---------------------------------------------------------------------------

void Tab::updateIndicator(bool isLoading) {
    loadingIndicator_.cancel();
    if (!isLoading) {
        showStop = false;
        wakeWaiter();
        return;
    }
    loadingIndicator_ = raiseStopButton();
}

Task<void> Tab::raiseStopButton() {
    try {
        co_await sleepFor(stopButtonDelayMs);
    } catch (const TaskCancelled&) {
        co_return;
    }
    showStop = true;
}

void Tab::armRequestTimer() { requestTimer_ = expireRequest(requestTimeout); }

Task<void> Tab::expireRequest(std::chrono::milliseconds after) {
    try {
        co_await sleepFor(static_cast<unsigned>(after.count()));
    } catch (const TaskCancelled&) {
        co_return;
    }
    requestTimedOut();
}

void Tab::requestTimedOut() {
    if (!view_ || !loading()) return;
    failed_ = true;
    pageFailed.emit();
    // Before stopping: stopping ends the load, and whoever waits for it reads the failure.
    failure = std::string(timedOutText);
    webkit_web_view_stop_loading(view_->view());
}

// ---- what the page does ----------------------------------------------------------------------

bool Tab::decideNavigation(const NavigationPolicy::Action& action) {
    auto owner = browser.lock();
    std::optional<Options> options;
    if (owner) options = owner->options();
    // Page scripts of personal tabs follow the user's option; agent tabs always run them.
    if (!agent) webkit_settings_set_enable_javascript_markup(view_->settings(), options ? options->javaScript : true);
    auto decision = NavigationPolicy::navigation(action, options ? options->backgroundLinks : false);
    if (decision.verdict == NavigationPolicy::Verdict::openInNewTab) {
        if (owner)
            owner->newTab(*action.url, agent ? TabKind::agent : TabKind::personal,
                          decision.select ? Select::yes : Select::no);
        return false;
    }
    return decision.verdict == NavigationPolicy::Verdict::allow;
}

bool Tab::decideResponse(bool mainFrame, const std::string& address, bool attachment, bool supportedType) {
    return NavigationPolicy::response(mainFrame, address, attachment, supportedType);
}

bool Tab::refuseMainFrame() {
    // The view shows the address of a load the browser asked for at once; for a page's own
    // navigation it still shows the page being left (or nothing in a new window), so those are
    // judged by their response or failure instead.
    std::string address = viewAddress(view_->view());
    if (address.empty() || NavigationPolicy::mainFrameAccepts(address)) return false;
    // Stopping reports the load as cancelled and then finished; neither reaches the tab's state.
    refused_ = true;
    requestTimer_.cancel();
    webkit_web_view_stop_loading(view_->view());
    return true;
}

void Tab::loadChanged(WebKitLoadEvent event) {
    switch (event) {
        case WEBKIT_LOAD_STARTED:
            refused_ = failed_ = committed_ = false;
            untitledVisit_.reset();
            if (refuseMainFrame()) return;
            armRequestTimer();
            didStart();
            // The address a failure kept shown gives way to the new load's.
            addressChanged();
            break;
        case WEBKIT_LOAD_REDIRECTED:
            if (refuseMainFrame()) return;
            armRequestTimer();
            break;
        case WEBKIT_LOAD_COMMITTED:
            if (refused_) return;
            if (restrictedPort()) return;
            askedAddress_.clear();
            committed_ = true;
            armRequestTimer();
            didCommit();
            break;
        case WEBKIT_LOAD_FINISHED:
            requestTimer_.cancel();
            historyChanged();
            if (refused_ || failed_ || !committed_) return;
            didFinish();
            break;
    }
}

bool Tab::restrictedPort() {
    // A web address asked for that commits as the blank page: WebKit refused its port and put
    // an empty document in its place without a failure.
    if (viewAddress(view_->view()) != blankPage || !Address::webURL(askedAddress_)) return false;
    requestTimer_.cancel();
    failed_ = true;
    pageFailed.emit();
    url = std::exchange(askedAddress_, std::string());
    failure = std::string(restrictedPortText);
    return true;
}

void Tab::didStart() {
    documentID = newUUID();
    failure = std::nullopt;
    pageStarted.emit();
}

void Tab::didCommit() {
    // A new document goes by its host until it names itself: a late title of the page before it
    // must not stay on it.
    const char* pageTitle = webkit_web_view_get_title(view_->view());
    if (!playground_ && (!pageTitle || !*pageTitle)) {
        auto parsed = Uri::parse(viewAddress(view_->view()));
        if (auto host = parsed ? parsed->host() : std::nullopt; host && !host->empty()) title = *host;
    }
    pageCommitted.emit();
}

void Tab::didFinish() {
    if (!agent) {
        auto owner = browser.lock();
        std::string address = viewAddress(view_->view());
        if (owner && !address.empty()) {
            const char* pageTitle = webkit_web_view_get_title(view_->view());
            std::optional<std::string_view> recorded;
            if (pageTitle) recorded = std::string_view(pageTitle);
            owner->session.history.record(address, recorded, TabKind::personal);
            if (!pageTitle || !*pageTitle) untitledVisit_ = address;
        }
    }
    pageFinished.emit();
}

void Tab::loadFailed(const std::string& address, const GError* error) {
    requestTimer_.cancel();
    askedAddress_.clear();
    if (refused_) return;
    if (NavigationPolicy::ignoredFailure(error)) {
        // Before the commit this may be the load the current one replaced, reported late; a
        // load that never committed does not count anyway. After it, the page was stopped.
        if (committed_) failed_ = true;
        return;
    }
    failed_ = true;
    // A page's own navigation shows its address to nobody before it answers, so one the main
    // frame refuses (an address WebKit cannot even fetch, like ftp:) is known only now.
    if (!address.empty() && !NavigationPolicy::mainFrameAccepts(address)) return;
    pageFailed.emit();
    // The address tried, not the page WebKit went back to showing.
    if (!address.empty()) url = address;
    failure = std::string(error && error->message ? error->message : "");
}

void Tab::processTerminated() {
    requestTimer_.cancel();
    failed_ = true;
    pageFailed.emit();
    failure = std::string(crashedText);
    // The load, if one ran, ended with the process.
    wakeWaiter();
}

WebKitWebView* Tab::createWindow(const NavigationPolicy::Action& action) {
    auto owner = browser.lock();
    if (!owner) return nullptr;
    NavigationPolicy::Action asked = action;
    // window.open() without an address opens a blank page.
    if (!asked.url) asked.url = std::string(blankPage);
    if (NavigationPolicy::navigation(asked, false).verdict == NavigationPolicy::Verdict::cancel) return nullptr;
    auto tab = owner->newTab(std::nullopt, agent ? TabKind::agent : TabKind::personal, Select::yes);
    WebView::Configuration configuration;
    // The related view carries this page's store: a window opened from an agent page stays in
    // the agent store.
    configuration.related = view_->view();
    tab->install(std::move(configuration));
    return tab->view_->view();
}

void Tab::closeRequested() {
    if (auto owner = browser.lock()) owner->close(shared_from_this(), ClosedBy::program);
}

void Tab::chooseFiles(WebKitFileChooserRequest* request) {
    // The window answers file inputs, after the picker rule; without one nobody does.
    auto owner = browser.lock();
    if (!owner || !owner->session.services.chooseFiles) {
        webkit_file_chooser_request_cancel(request);
        return;
    }
    owner->session.services.chooseFiles(*this, request);
}

void Tab::titleChanged() {
    const char* pageTitle = webkit_web_view_get_title(view_->view());
    if (!pageTitle || !*pageTitle) return;
    title = characters::prefix(pageTitle, titleLimit);
    // The late title of the page just recorded, while the view still shows that page.
    if (auto visited = std::exchange(untitledVisit_, std::nullopt); visited && *visited == viewAddress(view_->view())) {
        if (auto owner = browser.lock()) owner->session.history.retitle(*visited, pageTitle, kind());
    }
}

void Tab::addressChanged() {
    std::string address = viewAddress(view_->view());
    // A failed load keeps the address it tried shown until the next load starts.
    if (address.empty() || failure.get()) return;
    url = address == blankPage && playground_.get() ? std::string(Address::playground) : address;
}

void Tab::loadingChanged() {
    updateIndicator(webkit_web_view_is_loading(view_->view()));
}

void Tab::historyChanged() {
    back = static_cast<bool>(webkit_web_view_can_go_back(view_->view()));
    forward = static_cast<bool>(webkit_web_view_can_go_forward(view_->view()));
}

void Tab::progressChanged() {
    if (requestTimer_.running()) armRequestTimer();
}

void Tab::fullscreenChanged() {}

bool Tab::userMessage(WebKitUserMessage* message) { return scripts_ && scripts_->receive(message); }

}  // namespace brenlo
