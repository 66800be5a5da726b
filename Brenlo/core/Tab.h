#pragma once

// One tab of a browser window: personal or agent (fixed at creation), its web view once it has
// loaded something, and the state the window shows for it. The tab hears its own page (it is
// the delegate of its WebView) and decides what the page may do after its kind. What else follows
// a page (Live, the login flow, site icons, badges, the agent pointer, the window's focus)
// subscribes to the tab's page events from its own folder (BrowserSession::tabFeatures), in that
// order, and keeps what it needs per tab in a TabFeature the tab owns.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>
#include <webkit/webkit.h>

#include "Brenlo/core/AgentPoint.h"
#include "Brenlo/core/FaviconCache.h"
#include "Brenlo/core/PageScripts.h"
#include "Brenlo/core/TabFeature.h"
#include "Brenlo/core/TabKind.h"
#include "Brenlo/core/WebView.h"
#include "Brenlo/platform/Clock.h"
#include "Brenlo/platform/GObjectPtr.h"
#include "Brenlo/platform/Observable.h"
#include "Brenlo/platform/Task.h"

namespace brenlo {

class Browser;

class Tab : public std::enable_shared_from_this<Tab>, public WebView::Delegate {
public:
    static constexpr const char* startPageTitle = "Start Page";
    static constexpr const char* playgroundTitle = "Agent Playground";
    static constexpr const char* loadingTitle = "Loading…";
    static constexpr const char* playgroundResource = "Playground.html";
    static constexpr const char* crashedText = "The web content process stopped. Reload to try again.";
    static constexpr const char* timedOutText = "The request timed out.";
    // WebKit's own words for a port it never connects to; it reports no failure for one, only
    // an empty page in its place.
    static constexpr const char* restrictedPortText = "Not allowed to use restricted network port";
    static constexpr std::size_t titleLimit = 180;  // characters
    static constexpr unsigned stopButtonDelayMs = 120;
    // A page load that makes no progress for this long is given up. Tests shorten it.
    static inline std::chrono::milliseconds requestTimeout{60000};

    explicit Tab(bool agent);
    ~Tab() override;
    Tab(const Tab&) = delete;
    Tab& operator=(const Tab&) = delete;

    // Names the tab to agents, in notifications and in agent-team claims.
    const std::string id;
    const bool agent;
    TabKind kind() const { return agent ? TabKind::agent : TabKind::personal; }

    // The user wants the page to stay mounted while another tab is current.
    Observable<bool> keepWebRTCActive{false};
    // Renewed whenever a provisional navigation starts; work bound to a page compares it.
    std::string documentID;
    Observable<std::string> title{startPageTitle};
    Observable<std::string> url;
    // The stop button is shown instead of reload.
    Observable<bool> showStop{false};
    Observable<bool> back{false};
    Observable<bool> forward{false};
    // Text of the last load failure.
    Observable<std::optional<std::string>> failure;
    // The web view; none until the first load, or until a page opens a window into this tab.
    Observable<GObjectPtr<WebKitWebView>> web;
    // The site icon the tab strip shows (site icons choose it); every write notifies.
    Observable<std::optional<FaviconCache::Icon>> favicon;
    // The owning window model; set by that model when it adds the tab.
    std::weak_ptr<Browser> browser;
    // Held by an agent operation while it runs on the tab; the team overview follows it.
    Observable<bool> busy{false};

    // The page events, in the order a load goes through them: a main-frame load started (the
    // document id and failure are already renewed), committed, finished without a failure; and
    // the page went away (detach). Each is emitted once per step, after the tab's own state.
    sigc::signal<void()> pageStarted;
    sigc::signal<void()> pageCommitted;
    sigc::signal<void()> pageFinished;
    sigc::signal<void()> pageGone;
    // The current load failed, timed out or lost its web process: emitted before the failure
    // text is written, so those who hear it still see the page that failed.
    sigc::signal<void()> pageFailed;
    // A web view is being made for the tab: features register their page scripts here.
    sigc::signal<void(PageScripts&)> installingScripts;
    // The page scripts of the current web view; none before the first load.
    PageScripts* scripts() const { return scripts_.get(); }
    // Keeps `feature` until the tab goes; features attach through BrowserSession::tabFeatures.
    void adopt(std::unique_ptr<TabFeature> feature);
    // The attached feature of type `F`; none when that feature is not composed in.
    template <typename F>
    F* feature() const {
        for (const auto& owned : features_)
            if (auto* found = dynamic_cast<F*>(owned.get())) return found;
        return nullptr;
    }

    // The web view is loading.
    bool loading() const;
    // The web view is entering, in or leaving element full screen.
    bool presentingFullscreen() const;
    // Shows where an agent, or Live's control, acts on the page (the tab's AgentPointer); none
    // hides it. Nothing shows when the pointer is not composed into the session.
    void showPointer(std::optional<AgentPoint> point);

    // Builds the web view from `configuration` and makes it `web`.
    void install(WebView::Configuration configuration);
    // Shows and loads `url` (any address: callers check theirs), building the web view first.
    void load(const std::string& url);
    // Turns the back-and-forward swipes of the web view on or off; a tab without one takes the
    // option when its view is made.
    void setSwipeGestures(bool on);
    // The swipe option the web view has; none without a web view.
    std::optional<bool> swipeGestures() const;
    void reload();
    void goBack();
    void goForward();
    void stopLoading();
    // Returns when the current load has ended, `deadline` (on the monotonic clock) has passed,
    // the page was torn down or wakeWaiter() ran; at once when nothing loads. Never throws.
    // Any number of callers may wait at once; each waits for itself.
    Task<void> waitForLoad(Clock::Monotonic deadline);
    // Resumes every pending waitForLoad() now.
    void wakeWaiter();
    // Tears the page down; a later load starts afresh.
    void detach();
    // Leaves element full screen, if the page is in it.
    void exitFullscreen();

    // What the page does, as its WebView reports it (WebView::Delegate).
    bool decideNavigation(const NavigationPolicy::Action& action) override;
    bool decideResponse(bool mainFrame, const std::string& url, bool attachment, bool supportedType) override;
    void loadChanged(WebKitLoadEvent event) override;
    void loadFailed(const std::string& url, const GError* error) override;
    void processTerminated() override;
    WebKitWebView* createWindow(const NavigationPolicy::Action& action) override;
    void closeRequested() override;
    void chooseFiles(WebKitFileChooserRequest* request) override;
    void titleChanged() override;
    void addressChanged() override;
    void loadingChanged() override;
    void historyChanged() override;
    void progressChanged() override;
    void fullscreenChanged() override;
    bool userMessage(WebKitUserMessage* message) override;

private:
    void didStart();
    // Whether the committing load is one WebKit refused for its port; it fails the tab then.
    bool restrictedPort();
    void didCommit();
    void didFinish();
    // The main frame may not show where it is going: stop before anything of it counts.
    bool refuseMainFrame();
    void updateIndicator(bool loading);
    void armRequestTimer();
    Task<void> raiseStopButton();
    Task<void> expireRequest(std::chrono::milliseconds after);
    void requestTimedOut();
    void releaseView();

    std::unique_ptr<PageScripts> scripts_;
    std::unique_ptr<WebView> view_;
    // The tab shows the offline agent playground.
    Observable<bool> playground_{false};
    TaskSlot loadingIndicator_;
    TaskSlot requestTimer_;
    // The pending waitForLoad() calls.
    std::vector<Completion<void>::Completer> waiters_;
    // The main frame's current load was refused at its start, or it failed (WebKit reports
    // FINISHED after a failure too), or it never committed: none counts as a finished page.
    bool refused_ = false;
    bool failed_ = false;
    bool committed_ = false;
    // The web address the browser last asked the view to load, until that load commits or fails.
    std::string askedAddress_;
    // The address of a finished personal page whose visit was recorded before the page named
    // itself: WebKit reports the title a moment after the load, and the visit takes it then.
    std::optional<std::string> untitledVisit_;
    // Last, so that even without the destructor's own order they go before everything above.
    std::vector<std::unique_ptr<TabFeature>> features_;
};

}  // namespace brenlo
