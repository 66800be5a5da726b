#pragma once

// The one owner of a page's WebKitWebView. It builds the view from a configuration (each view has
// its own settings and user content), connects every signal the browser listens to and hands the
// events to its delegate (the tab), and disconnects them all before the view goes, so no event
// reaches a tab after it let go of its page. What WebKitGTK would otherwise do on its own and a
// tab never wants is decided here: script dialogs are answered silently and the context menu
// offers nothing that opens a window or downloads.

#include <string>

#include <webkit/webkit.h>

#include "Brenlo/core/NavigationPolicy.h"
#include "Brenlo/platform/GObjectPtr.h"

namespace brenlo {

class WebView {
public:
    struct Configuration {
        // Where the page keeps its data; unused when `related` is set.
        GObjectPtr<WebKitNetworkSession> store;
        // The web processes the page runs in; none: WebKit's default context, which loads no
        // module of ours. Unused when `related` is set (the opener's is taken).
        GObjectPtr<WebKitWebContext> context;
        // The page that opened this one in a new window: the new page shares its store and
        // web process, as WebKit requires of a window it asked for.
        WebKitWebView* related = nullptr;
        GObjectPtr<WebKitSettings> settings = adopt(webkit_settings_new());
        GObjectPtr<WebKitUserContentManager> content = adopt(webkit_user_content_manager_new());
    };

    // Hears what the page does and decides what it may do. Called on the main thread only, and
    // never after `disconnect()`. A call may end with the WebView destroyed (a tab closing).
    class Delegate {
    public:
        virtual ~Delegate() = default;
        // True lets the navigation go on.
        virtual bool decideNavigation(const NavigationPolicy::Action& action) = 0;
        // True lets the response show.
        virtual bool decideResponse(bool mainFrame, const std::string& url, bool attachment, bool supportedType) = 0;
        virtual void loadChanged(WebKitLoadEvent event) = 0;
        // The main frame's load of `url` failed.
        virtual void loadFailed(const std::string& url, const GError* error) = 0;
        virtual void processTerminated() = 0;
        // The page asks for a new window; returns the view to open it in, or none.
        virtual WebKitWebView* createWindow(const NavigationPolicy::Action& action) = 0;
        // The page closed its window.
        virtual void closeRequested() = 0;
        // A file input asks for files; the delegate answers `request` now or later.
        virtual void chooseFiles(WebKitFileChooserRequest* request) = 0;
        virtual void titleChanged() = 0;
        virtual void addressChanged() = 0;
        virtual void loadingChanged() = 0;
        virtual void historyChanged() = 0;
        virtual void progressChanged() = 0;
        virtual void fullscreenChanged() = 0;
        // A message from the page's web process; true when taken (it may be answered later).
        virtual bool userMessage(WebKitUserMessage*) { return false; }
    };

    WebView(Configuration configuration, Delegate& delegate);
    ~WebView();
    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;

    WebKitWebView* view() const { return view_.get(); }
    const GObjectPtr<WebKitWebView>& pointer() const { return view_; }
    WebKitSettings* settings() const { return webkit_web_view_get_settings(view_.get()); }

    // Back and forward by swiping, whenever the page is on screen.
    void setSwipeGestures(bool on);
    // The swipe option as last given (applied while the view is realized).
    bool swipeGestures() const { return swipeGestures_; }

    // Element full screen is being entered, shown or left.
    bool fullscreen() const { return fullscreen_; }
    // Leaves element full screen when the page is in it.
    void leaveFullscreen();
    // Pauses every audio and video element of the page.
    void pauseMedia();

    // No delegate call happens after this; the view itself stays.
    void disconnect();
    // Takes the view out of the widget it was placed in, first moving the window's keyboard
    // focus away from it when the focus is inside the page.
    void removeFromParent();

private:
    void connect();
    // Runs a script of ours in the browser's own script world, without waiting for its result.
    void run(const char* script);

    void applySwipeGestures();
    // The delegate's answer to one policy decision: true lets it go on.
    bool decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

    static void onRealize(GtkWidget*, gpointer);
    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent, gpointer);
    static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer);
    static void onTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer);
    static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer);
    static void onClose(WebKitWebView*, gpointer);
    static gboolean onFileChooser(WebKitWebView*, WebKitFileChooserRequest*, gpointer);
    static gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog*, gpointer);
    static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, WebKitHitTestResult*, gpointer);
    static gboolean onEnterFullscreen(WebKitWebView*, gpointer);
    static gboolean onLeaveFullscreen(WebKitWebView*, gpointer);
    static void onNotify(GObject*, GParamSpec*, gpointer);
    static gboolean onUserMessage(WebKitWebView*, WebKitUserMessage*, gpointer);
    static void onHistory(WebKitBackForwardList*, WebKitBackForwardListItem*, gpointer, gpointer);

    GObjectPtr<WebKitWebView> view_;
    Delegate* delegate_;
    bool connected_ = false;
    bool fullscreen_ = false;
    bool swipeGestures_ = false;
};

}  // namespace brenlo
