#include "Brenlo/core/Tab.h"

#include <algorithm>
#include <utility>

#include <glib.h>

#include "BuildConfig.h"
#include "Brenlo/address/Address.h"
#include "Brenlo/address/Uri.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/Resources.h"
#include "Brenlo/core/WebsiteDataStore.h"
#include "Brenlo/core/WebsiteDecision.h"
#include "Brenlo/platform/Characters.h"
#include "Brenlo/platform/Guarded.h"
#include "Brenlo/platform/SleepUntil.h"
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

// One pending waitForLoad(): resumed once, by the end of the load, its deadline, the page's
// teardown, wakeWaiter() or the cancellation of the task that waits.
struct Tab::Waiter : detail::Suspension {
    guint timer = 0;
    bool woken = false;
};

struct Tab::WaitForLoad {
    Tab& tab;
    Clock::Monotonic deadline;
    bool await_ready() const noexcept { return false; }
    template <typename P>
    void await_suspend(std::coroutine_handle<P> handle) {
        auto waiter = std::make_shared<Waiter>();
        waiter->capture(handle);
        tab.addWaiter(waiter, deadline);
        if (waiter->control) waiter->control->onCancel([waiter] { wake(waiter); });
    }
    void await_resume() const noexcept {}
};

Tab::Tab(bool isAgent) : id(newUUID()), agent(isAgent), documentID(newUUID()), loginDocument(newUUID()) {
    // The tab owns these fields and their signals, so the handlers go with it.
    for (auto* written : {&badgeValue.signalWritten(), &workspaceCount.signalWritten(), &decisions.signalWritten(),
                          &badgeMuted.signalWritten()})
        written->connect([this] { refreshDockBadge(); });
}

void Tab::refreshDockBadge() const {
    if (auto owner = browser.lock()) owner->session.refreshDockBadge();
}

Tab::~Tab() {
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

bool Tab::keepForBadges() const {
    auto owner = browser.lock();
    return owner && !owner->session.workspaceOrigin.empty() && badgeOrigin.get() == owner->session.workspaceOrigin &&
           !badgeMuted.get() && owner->session.showWebsiteBadges.get();
}

int Tab::visibleBadge() const {
    if (agent || badgeMuted.get()) return 0;
    int counted = std::max(workspaceCount.get(), static_cast<int>(decisions->size()));
    return counted >= 1 ? std::max(counted, badgeValue.get()) : badgeValue.get();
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
            configuration.store = owner && owner->session.agentStore ? owner->session.agentStore()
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
        webkit_web_view_load_html(view_->view(), Resources::text(playgroundResource).c_str(), nullptr);
        return;
    }
    auto parsed = Uri::parse(address);
    auto host = parsed ? parsed->host() : std::nullopt;
    title = host && !host->empty() ? *host : std::string(loadingTitle);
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

void Tab::clearBadge() {
    badgeOrigin = std::nullopt;
    if (badgeValue.get() != 0) badgeValue = 0;
    if (workspaceCount.get() != 0) workspaceCount = 0;
    if (decisions->empty()) return;
    // Emptied before anyone is told, so a page answered now finds no request left to act on.
    auto removed = decisions.get();
    decisions = std::vector<std::shared_ptr<WebsiteDecision>>();
    for (const auto& decision : removed) decision->cancel();
}

void Tab::detach() {
    clearBadge();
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

// ---- the site icon ---------------------------------------------------------------------------

void Tab::resetIcon() {
    iconTask_.cancel();
    if (favicon.get()) favicon.force(std::nullopt);
}

void Tab::resolveIcon(WebKitWebView* view, bool finished) {
    auto owner = browser.lock();
    if (!owner || !owner->options().siteIcons) return;
    std::string address = viewAddress(view);
    auto origin = address.empty() ? std::nullopt : FaviconCache::origin(address);
    if (!origin) return;
    FaviconCache& cache = agent ? owner->session.agentIcons : owner->session.personalIcons;
    if (!finished) {
        auto icon = cache.cached(*origin);
        // Agent tabs never show what the user's bookmarks keep.
        if (!icon && !agent) icon = owner->session.savedIcon(*origin);
        favicon.force(std::move(icon));
        return;
    }
    iconTask_ = fetchIcon(weak_from_this(), GObjectPtr<WebKitWebView>::retain(view), *origin);
}

Task<void> Tab::fetchIcon(std::weak_ptr<Tab> weak, GObjectPtr<WebKitWebView> view, std::string origin) {
    auto delay = sleepFor(iconDelayMs);
    try {
        co_await delay;
    } catch (const TaskCancelled&) {
        co_return;
    }
    auto tab = weak.lock();
    auto owner = tab ? tab->browser.lock() : nullptr;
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
    if (!icon || co_await isCancelled()) co_return;
    tab = weak.lock();
    if (!tab || tab->web.get() != view) co_return;
    owner = tab->browser.lock();
    if (!owner || !owner->options().siteIcons || FaviconCache::origin(tab->url.get()) != origin) co_return;
    if (!tab->favicon.get() || tab->favicon.get()->image != icon->image) tab->favicon.force(*icon);
    if (!tab->agent) owner->session.saveIcon(*icon, origin);
}

// ---- the agent pointer ----------------------------------------------------------------------

void Tab::showPointer(std::optional<AgentPoint> point) {
    expiry_.cancel();
    bool shown = point.has_value();
    cursor = std::move(point);
    if (shown) expiry_ = expirePointer();
}

Task<void> Tab::expirePointer() {
    try {
        auto wait = sleepOn(pointerSeconds);
        co_await wait;
    } catch (const TaskCancelled&) {
        co_return;
    }
    cursor = std::nullopt;
}

// ---- waiting for a load ----------------------------------------------------------------------

Task<void> Tab::waitForLoad(Clock::Monotonic deadline) {
    if (!loading()) co_return;
    co_await WaitForLoad{*this, deadline};
}

void Tab::addWaiter(const std::shared_ptr<Waiter>& waiter, Clock::Monotonic deadline) {
    std::erase_if(waiters_, [](const auto& w) { return w->woken; });
    waiters_.push_back(waiter);
    auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::shared().monotonic());
    auto ms = static_cast<guint>(std::max<std::chrono::milliseconds::rep>(0, remaining.count()));
    waiter->timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, ms,
        [](gpointer data) -> gboolean {
            guarded("load wait", [&] {
                auto& w = *static_cast<std::shared_ptr<Waiter>*>(data);
                w->timer = 0;
                wake(w);
            });
            return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<Waiter>(waiter), [](gpointer data) { delete static_cast<std::shared_ptr<Waiter>*>(data); });
}

void Tab::wake(const std::shared_ptr<Waiter>& waiter) {
    if (waiter->woken) return;
    waiter->woken = true;
    if (guint timer = std::exchange(waiter->timer, 0)) g_source_remove(timer);
    // On the next turn: the waiting caller must not run inside a WebKit signal of this page.
    detail::postToMain([waiter] { waiter->resume(); });
}

void Tab::wakeWaiter() {
    auto pending = std::move(waiters_);
    waiters_.clear();
    for (const auto& waiter : pending) wake(waiter);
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
    clearBadge();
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
            break;
        case WEBKIT_LOAD_REDIRECTED:
            if (refuseMainFrame()) return;
            armRequestTimer();
            break;
        case WEBKIT_LOAD_COMMITTED:
            if (refused_) return;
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

void Tab::didStart() {
    if (!agent) clearBadge();
    documentID = newUUID();
    failure = std::nullopt;
    if (!agent) loginDocument = newUUID();
    pageStarted.emit();
}

void Tab::didCommit() {
    std::string address = viewAddress(view_->view());
    if (!agent) badgeOrigin = address.empty() ? std::nullopt : FaviconCache::origin(address);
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
            owner->session.history.record(address, recorded, false);
            if (!pageTitle || !*pageTitle) untitledVisit_ = address;
        }
    }
    pageFinished.emit();
}

void Tab::loadFailed(const std::string& address, const GError* error) {
    requestTimer_.cancel();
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
    clearBadge();
    failure = std::string(error && error->message ? error->message : "");
}

void Tab::processTerminated() {
    requestTimer_.cancel();
    failed_ = true;
    clearBadge();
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
    if (auto owner = browser.lock()) owner->close(shared_from_this(), false);
}

void Tab::chooseFiles(WebKitFileChooserRequest* request) {
    // The window answers file inputs, after the picker rule; without one nobody does.
    auto owner = browser.lock();
    if (!owner || !owner->session.chooseFiles) {
        webkit_file_chooser_request_cancel(request);
        return;
    }
    owner->session.chooseFiles(*this, request);
}

void Tab::titleChanged() {
    const char* pageTitle = webkit_web_view_get_title(view_->view());
    if (!pageTitle || !*pageTitle) return;
    title = characters::prefix(pageTitle, titleLimit);
    // The late title of the page just recorded, while the view still shows that page.
    if (auto visited = std::exchange(untitledVisit_, std::nullopt); visited && *visited == viewAddress(view_->view())) {
        if (auto owner = browser.lock()) owner->session.history.retitle(*visited, pageTitle, agent);
    }
}

void Tab::addressChanged() {
    std::string address = viewAddress(view_->view());
    if (address.empty()) return;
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
