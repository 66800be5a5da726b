#pragma once

// The model of one browser window: its ordered tabs and the current tab, the flags of its side
// panels, sheets and find bar, an alert message, a focus request for the address field, and the
// window's dictation draft, Live call and login flow. Bound once to its GTK window.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "Brenlo/core/Bookmark.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/Options.h"
#include "Brenlo/live/LiveCall.h"
#include "Brenlo/live/VoiceDraft.h"
#include "Brenlo/passwords/LockwynController.h"
#include "Brenlo/platform/Observable.h"

namespace brenlo {

class Tab;

class Browser : public std::enable_shared_from_this<Browser> {
public:
    using TabRef = std::shared_ptr<Tab>;

    static constexpr const char* unusableAddressMessage = "Enter a search or an HTTP or HTTPS address.";

    // A window model with one blank personal tab, on the shared session.
    static std::shared_ptr<Browser> create();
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

    VoiceDraft voice;
    LiveCall live;
    Observable<bool> showLive{false};
    LockwynController passwords;
    Observable<bool> showAgents{false};
    Observable<bool> showPasskeys{false};
    Observable<bool> showUpdates{false};
    Observable<bool> showFind{false};
    // A fresh value asks the navigation bar to focus and select the address field.
    Observable<std::optional<std::string>> addressFocusRequest;
    // The window's alert text; the view clears it with "OK".
    Observable<std::optional<std::string>> message;

    // The session's options as they are now.
    Options options() const;
    // The recorder is recording the current tab.
    bool recording() const;

    TabRef newTab(const std::optional<std::string>& url, bool agent, bool select);
    void newPersonalTab();
    void close(const TabRef& tab, bool userInitiated);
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

private:
    Browser();
    void addTab(const TabRef& tab, bool afterCurrent);
    std::optional<size_t> indexOf(const TabRef& tab) const;
    void disconnectWindow();

    std::optional<std::string> ticket_;
    GtkWindow* window_ = nullptr;
    bool closed_ = false;
    Observable<TabRef> current_;
    std::vector<gulong> handlers_;
};

}  // namespace brenlo
