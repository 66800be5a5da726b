#include "Brenlo/core/Tab.h"

#include <utility>

#include <glib.h>

#include "BuildConfig.h"
#include "Brenlo/core/Address.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/Resources.h"
#include "Brenlo/core/WebsiteDataStore.h"
#include "Brenlo/platform/Characters.h"
#include "Brenlo/platform/UUID.h"

namespace brenlo {

namespace {

constexpr std::string_view blankPage = "about:blank";

std::string viewAddress(WebKitWebView* view) {
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    return uri ? std::string(uri) : std::string();
}

// The origin of a web address as badges compare it: lower-case scheme and host, and the port
// only when it is not the scheme's default.
std::optional<std::string> originOf(const std::string& address) {
    GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) return std::nullopt;
    const char* scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    std::optional<std::string> origin;
    if (scheme && *scheme && host && *host) {
        GCharHolder lowerScheme(g_ascii_strdown(scheme, -1));
        GCharHolder lowerHost(g_ascii_strdown(host, -1));
        std::string text = std::string(lowerScheme.c_str()) + "://" + lowerHost.c_str();
        int port = g_uri_get_port(uri);
        int defaultPort = std::string_view(lowerScheme.c_str()) == "https" ? 443
                          : std::string_view(lowerScheme.c_str()) == "http"  ? 80
                                                                             : -1;
        if (port > 0 && port != defaultPort) text += ":" + std::to_string(port);
        origin = std::move(text);
    }
    g_uri_unref(uri);
    return origin;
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

Tab::Tab(bool isAgent) : id(newUUID()), agent(isAgent), documentID(newUUID()), loginDocument(newUUID()) {}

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
    return owner && badgeOrigin.get() == std::string(build::workspaceOrigin) && !badgeMuted.get() &&
           owner->session.showWebsiteBadges.get();
}

// ---- the web view --------------------------------------------------------------------------

void Tab::install(WebView::Configuration configuration) {
    releaseView();
    auto owner = browser.lock();
    WebKitSettings* settings = configuration.settings.get();
    webkit_settings_set_enable_fullscreen(settings, TRUE);
    std::optional<Options> options;
    if (owner) options = owner->options();
    if (!agent && options) {
        // The website-badges scripts go into configuration.content here once the bridge exists.
        webkit_settings_set_javascript_can_open_windows_automatically(settings, !options->blockPopups);
        if (!options->allowAutoplay) webkit_settings_set_media_playback_requires_user_gesture(settings, TRUE);
    }
    view_ = std::make_unique<WebView>(std::move(configuration), *this);
    view_->setSwipeGestures(options ? options->gestures : true);
    if (!agent && options && options->zoom != 100) webkit_web_view_set_zoom_level(view_->view(), options->zoom / 100.0);
    web = view_->pointer();
}

void Tab::load(const std::string& address) {
    if (!view_) {
        WebView::Configuration configuration;
        if (agent) {
            auto owner = browser.lock();
            configuration.store = owner ? owner->session.storage.acquire() : WebsiteDataStore::ephemeral();
        } else {
            configuration.store = GObjectPtr<WebKitNetworkSession>::retain(WebsiteDataStore::personal());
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
    GUri* parsed = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
    const char* host = parsed ? g_uri_get_host(parsed) : nullptr;
    title = host && *host ? std::string(host) : std::string(loadingTitle);
    if (parsed) g_uri_unref(parsed);
    webkit_web_view_load_uri(view_->view(), address.c_str());
}

void Tab::reload() {
    failure = std::nullopt;
    GUri* parsed = g_uri_parse(url.get().c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!parsed) {
        if (view_) webkit_web_view_reload(view_->view());
        return;
    }
    g_uri_unref(parsed);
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
    // The counts and pending website decisions join this once the badges bridge exists.
    badgeOrigin = std::nullopt;
}

void Tab::detach() {
    clearBadge();
    // The site icon is forgotten here once site icons exist.
    if (auto owner = browser.lock()) owner->passwords.invalidate(*this);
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
    refused_ = failed_ = committed_ = false;
    untitledVisit_.reset();
    web = GObjectPtr<WebKitWebView>();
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
            auto& w = *static_cast<std::shared_ptr<Waiter>*>(data);
            w->timer = 0;
            wake(w);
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
        if (owner) owner->newTab(*action.url, agent, decision.select);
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
    auto owner = browser.lock();
    if (owner) {
        owner->live.stopSharing(this);
        owner->live.control.navigating(*this);
    }
    if (!agent) clearBadge();
    documentID = newUUID();
    failure = std::nullopt;
    // The site icon is reset here once site icons exist.
    if (!agent) {
        loginDocument = newUUID();
        if (owner) owner->passwords.invalidate(*this);
    }
}

void Tab::didCommit() {
    std::string address = viewAddress(view_->view());
    if (!agent) badgeOrigin = address.empty() ? std::nullopt : originOf(address);
    // The cached site icon shows here, and the agent pointer hides, once both exist.
    auto owner = browser.lock();
    if (!owner || owner->current().get().get() != this) return;
    // Give the page the keyboard when nothing else in its window has it.
    GtkWidget* page = GTK_WIDGET(view_->view());
    GtkRoot* root = gtk_widget_get_root(page);
    if (root && GTK_IS_WINDOW(root) && !gtk_root_get_focus(root)) gtk_widget_grab_focus(page);
}

void Tab::didFinish() {
    // The site icon is fetched here once site icons exist.
    if (agent) return;
    auto owner = browser.lock();
    if (!owner) return;
    std::string address = viewAddress(view_->view());
    if (!address.empty()) {
        const char* pageTitle = webkit_web_view_get_title(view_->view());
        std::optional<std::string_view> recorded;
        if (pageTitle) recorded = std::string_view(pageTitle);
        owner->session.history.record(address, recorded, false);
        if (!pageTitle || !*pageTitle) untitledVisit_ = address;
    }
    GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(view_->view()));
    if (owner->options().autoLogin && root && GTK_IS_WINDOW(root) && gtk_window_is_active(GTK_WINDOW(root)))
        owner->passwords.considerAutomatic(*this);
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
    auto tab = owner->newTab(std::nullopt, agent, true);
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
    GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(view_->view()));
    bool inWindow = root && GTK_IS_WINDOW(root);
    if (!NavigationPolicy::filePicker(agent, inWindow)) {
        webkit_file_chooser_request_cancel(request);
        return;
    }
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(nullptr, GTK_WINDOW(root), GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), webkit_file_chooser_request_get_select_multiple(request));
    g_object_set_data_full(G_OBJECT(chooser), "request", g_object_ref(request), g_object_unref);
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer) {
                         auto* asked = WEBKIT_FILE_CHOOSER_REQUEST(g_object_get_data(G_OBJECT(dialog), "request"));
                         std::vector<std::string> paths;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             GListModel* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
                             for (guint i = 0; i < g_list_model_get_n_items(files); ++i) {
                                 auto file = adopt(G_FILE(g_list_model_get_item(files, i)));
                                 GCharHolder path(g_file_get_path(file.get()));
                                 if (path.text) paths.emplace_back(path.c_str());
                             }
                             g_object_unref(files);
                         }
                         if (paths.empty()) {
                             webkit_file_chooser_request_cancel(asked);
                         } else {
                             std::vector<const char*> list;
                             for (const auto& p : paths) list.push_back(p.c_str());
                             list.push_back(nullptr);
                             webkit_file_chooser_request_select_files(asked, list.data());
                         }
                         g_object_unref(dialog);
                     }),
                     nullptr);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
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

}  // namespace brenlo
