#pragma once

// The model of one browser window: its ordered tabs and the current tab, the flags of its side
// panels, sheets and find bar, an alert message, a focus request for the address field, and the
// window's dictation draft, Live call and login flow. Bound once to its GTK window. The draft, the
// call and the login flow belong to their own folders: the features made for every window
// (BrowserSession::windowFeatures) put them here and follow the window's events.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <sigc++/sigc++.h>

#include "Brenlo/core/Bookmark.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/Options.h"
#include "Brenlo/core/TabKind.h"
#include "Brenlo/platform/Observable.h"
#include "Brenlo/platform/Owned.h"

namespace brenlo {

class LiveCall;
class LockwynController;
class Tab;
class VoiceDraft;

// Whether a new tab becomes the current one.
enum class Select { no, yes };
// Who closes a tab: the user's close of the last tab closes its window (when the options say so),
// a program's close leaves a fresh tab.
enum class ClosedBy { user, program };

class Browser : public std::enable_shared_from_this<Browser> {
public:
    using TabRef = std::shared_ptr<Tab>;

    static constexpr const char* unusableAddressMessage = "Enter a search or an HTTP or HTTPS address.";

    // A window model with one blank personal tab, on `session`, with the session's window and
    // tab features attached.
    static std::shared_ptr<Browser> create(BrowserSession& session);
    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    // Names the window to agents.
    const std::string id;
    BrowserSession& session;

    // The ticket the window was opened with; set once by attach.
    const std::optional<std::string>& ticket() const { return ticket_; }
    // The GTK window; none before attach and after the window closed.
    GtkWindow* window() const { return window_; }
    // The window's close has been handled.
    bool closed() const { return closed_; }

    // The window's tabs in strip order; never empty once an operation completes.
    Observable<std::vector<TabRef>> tabs;
    // The selected tab; always one of `tabs` once an operation completes.
    const Observable<TabRef>& current() const { return current_; }
    // Selects `tab`, running the steps of a change of the current tab first.
    void setCurrent(TabRef tab);

    Owned<VoiceDraft> voice;
    Owned<LiveCall> live;
    // What the window shows besides its tabs; views change these through the operations below.
    Observable<bool> showLive{false};
    // The login flow's sheet shows; the flow keeps it so as it presents and hides its sheet. Kept
    // here because the window model answers for every modal window it presents.
    Observable<bool> showPasswords{false};
    Owned<LockwynController> passwords;
    Observable<bool> showAgents{false};
    Observable<bool> showPasskeys{false};
    Observable<bool> showUpdates{false};
    Observable<bool> showFind{false};
    // A fresh value asks the navigation bar to focus and select the address field.
    Observable<std::optional<std::string>> addressFocusRequest;
    // The window's alert text; the view clears it with "OK".
    Observable<std::optional<std::string>> message;

    // A modal window of the window's own shows over it: the passkey, update or login sheet, or
    // the alert.
    bool presentsSheet() const;

    // The session's options as they are now.
    Options options() const;
    // The recorder is recording the current tab.
    bool recording() const;

    TabRef newTab(const std::optional<std::string>& url, TabKind kind, Select select);
    void newPersonalTab();
    void close(const TabRef& tab, ClosedBy by);
    bool canMove(const TabRef& tab) const;
    // Moves `tab` from this window into `target`, a fresh blank window; false when refused.
    bool transfer(const TabRef& tab, Browser& target);
    void cycle(int offset);
    void home();
    void go(const std::string& text);
    void openBookmark(const Bookmark& bookmark, bool newTab);
    // A link handed over by the desktop or the command line.
    void openExternal(const std::string& url);
    void toggleBookmark();
    void toggleLive();
    void toggleAgents();
    void dismissAgents();
    // The find bar over the current tab; a new tab or another current one dismisses it.
    void presentFind();
    void dismissFind();
    // The update sheet.
    void presentUpdates();
    void dismissUpdates();

    // Binds the model to its window once and registers it with the session.
    void attach(GtkWindow* window, const std::optional<std::string>& ticket, BrowserSession::OpenWindow open);
    // Window focus and close handlers.
    void activate();
    void becomeKey();
    void resignKey();
    void willClose();
    // Tears the model down after its window closed; called by the session.
    void dispose();
    // Shows the window in front, restoring it when minimised.
    void bringForward();

    // What the window's features follow, in the order the steps of each operation run:
    // `next` is about to become the current tab.
    sigc::signal<void(const TabRef& next)> selectingTab;
    // `old` stops being the current tab.
    sigc::signal<void(const TabRef& old)> leavingTab;
    // `tab` is about to close, and has closed.
    sigc::signal<void(const TabRef& tab)> closingTab;
    sigc::signal<void(const TabRef& tab)> closedTab;
    // The Live panel is about to open (true) or close (false).
    sigc::signal<void(bool opening)> togglingLive;
    // The window stopped being the key window, or the most recently active one.
    sigc::signal<void()> resigned;
    sigc::signal<void()> deactivated;
    // The window closed: everything of it is being torn down.
    sigc::signal<void()> disposing;

private:
    explicit Browser(BrowserSession& session);
    void addTab(const TabRef& tab, bool afterCurrent);
    std::optional<size_t> indexOf(const TabRef& tab) const;
    void disconnectWindow();

    std::optional<std::string> ticket_;
    GtkWindow* window_ = nullptr;
    bool closed_ = false;
    Observable<TabRef> current_;
    std::vector<gulong> handlers_;
    sigc::connection focusWatch_;
    // The window was key when the focus last settled.
    bool key_ = false;
};

}  // namespace brenlo
