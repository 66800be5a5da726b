// A page's events reach the browser through C callbacks of WebKit. A delegate that throws from
// one of them must not take the browser down: the fault is logged and the page goes on.

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Brenlo/core/WebView.h"
#include "Brenlo/core/WebsiteDataStore.h"
#include "tests/support/GtkTest.h"
#include "tests/support/LogCapture.h"

namespace brenlo {
namespace {

using testing::settle;
using testing::runUntil;

// The tests find their own exceptions in the log by this text, both alone and behind the name of
// the signal.
constexpr const char* fault = "the delegate broke";

// Hears a page like a tab does, and throws from the calls a test names.
class ThrowingDelegate : public WebView::Delegate {
public:
    // The view keeps using this same object, so a test can turn a fault on or off between two
    // loads.
    bool throwOnNavigation = false;
    bool throwOnLoad = false;
    std::vector<WebKitLoadEvent> events;
    std::vector<std::string> decided;

    bool decideNavigation(const NavigationPolicy::Action& action) override {
        // Recorded before the throw, so a refused navigation still counts as decided. A missing
        // address is stored as an empty string.
        decided.push_back(action.url.value_or(""));
        if (throwOnNavigation) throw std::runtime_error(fault);
        return true;
    }
    bool decideResponse(bool, const std::string&, bool, bool) override { return true; }
    void loadChanged(WebKitLoadEvent event) override {
        // Stored before the throw as well; otherwise a failing call would leave no trace and
        // finished() could never become true.
        events.push_back(event);
        if (throwOnLoad) throw std::runtime_error(fault);
    }
    void loadFailed(const std::string&, const GError*) override {}
    void processTerminated() override {}
    WebKitWebView* createWindow(const NavigationPolicy::Action&) override { return nullptr; }
    void closeRequested() override {}
    void chooseFiles(WebKitFileChooserRequest*) override {}
    void titleChanged() override {}
    void addressChanged() override {}
    void loadingChanged() override {}
    void historyChanged() override {}
    void progressChanged() override {}
    void fullscreenChanged() override {}

    // Looks at the last event only. Before a second load the list must be cleared, or the end of
    // the first would satisfy the wait immediately.
    bool finished() const { return !events.empty() && events.back() == WEBKIT_LOAD_FINISHED; }
};

class WebViewEdge : public testing::GtkTest {
protected:
    testing::TestServer server;
    // A member of the fixture, so it outlives the WebView that a test creates as a local and that
    // refers to it.
    ThrowingDelegate delegate;

    void SetUp() override {
        server.page("/one", "<html><head><title>One</title></head><body>one</body></html>");
        server.page("/two", "<html><head><title>Two</title></head><body>two</body></html>");
    }

    static WebView::Configuration configuration() {
        WebView::Configuration c;
        c.store = WebsiteDataStore::ephemeral();
        return c;
    }
};

TEST_F(WebViewEdge, ADelegateThatThrowsFromALoadEventIsLoggedAndThePageGoesOn) {
    testing::LogCapture log;
    WebView view(configuration(), delegate);
    delegate.throwOnLoad = true;
    webkit_web_view_load_uri(view.view(), server.url("/one").c_str());
    ASSERT_TRUE(runUntil([&] { return delegate.finished(); }, 15000)) << "every event still arrives";
    EXPECT_EQ(delegate.events.front(), WEBKIT_LOAD_STARTED);
    // The delegate threw on each event it recorded, so events and warnings must match: a plain
    // load with started, committed and finished gives three of both.
    const int faults = static_cast<int>(delegate.events.size());
    EXPECT_EQ(log.count(std::string("load-changed: std::runtime_error: ") + fault), faults)
        << "one warning per failed call";
    EXPECT_EQ(server.hits("/one"), 1);

    // The browser lives on, and so does the view: the next page loads and reports as usual.
    delegate.throwOnLoad = false;
    delegate.events.clear();
    webkit_web_view_load_uri(view.view(), server.url("/two").c_str());
    ASSERT_TRUE(runUntil([&] { return delegate.finished(); }, 15000));
    // The title can arrive after the load has finished and is null until then, so the pointer is
    // tested before a string is made from it.
    ASSERT_TRUE(runUntil([&] {
        const char* title = webkit_web_view_get_title(view.view());
        return title && std::string(title) == "Two";
    }));
    EXPECT_EQ(log.count(fault), faults) << "nothing more failed";
}

TEST_F(WebViewEdge, ANavigationWhoseDecisionThrowsIsRefused) {
    testing::LogCapture log;
    WebView view(configuration(), delegate);
    delegate.throwOnNavigation = true;
    webkit_web_view_load_uri(view.view(), server.url("/one").c_str());
    // A refused navigation starts no load and brings no finished event, so the log is the thing to
    // wait for.
    ASSERT_TRUE(runUntil([&] { return log.count(fault) == 1; }));
    EXPECT_EQ(log.count(std::string("decide-policy: std::runtime_error: ") + fault), 1);
    // Leaves time for a request to reach the server, so that zero hits really mean that none was
    // sent.
    brenlo::testing::settle();
    EXPECT_EQ(server.hits("/one"), 0) << "a failed decision lets nothing through";

    delegate.throwOnNavigation = false;
    webkit_web_view_load_uri(view.view(), server.url("/two").c_str());
    ASSERT_TRUE(runUntil([&] { return delegate.finished(); }, 15000));
    EXPECT_EQ(server.hits("/two"), 1);
    // One decision for the refused page and one for the allowed page; the exception did not stop
    // later navigations from being asked about.
    EXPECT_EQ(delegate.decided.size(), 2u);
}

}  // namespace
}  // namespace brenlo
