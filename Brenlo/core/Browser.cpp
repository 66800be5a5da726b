/*
 * Keeps one window's tabs, its current tab and the state of its panels and sheets, and links them
 * to a GTK window. A browser is made by create, tied to its window by attach, and taken apart
 * through willClose. Tab changes pass through setCurrent, which announces them before the current
 * tab changes. Features follow along through signals such as closingTab and leavingTab, so the
 * order of the steps in each method is part of what they rely on.
 */
#include "Brenlo/core/Browser.h"

#include <algorithm>

#include "Brenlo/address/Address.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/core/WebsiteBadges.h"
#include "Brenlo/platform/Guarded.h"
#include "Brenlo/platform/UUID.h"

namespace brenlo {

// Works in two steps because the constructor cannot hand out a weak reference to an object no
// shared pointer owns yet. The first tab therefore gets its browser here, before its features
// attach, and window features come before tab features.
std::shared_ptr<Browser> Browser::create(BrowserSession& session) {
    std::shared_ptr<Browser> browser(new Browser(session));
    session.windowFeatures.attach(*browser);
    for (const auto& tab : browser->tabs.get()) {
        tab->browser = browser;
        session.tabFeatures.attach(*tab);
    }
    return browser;
}

Browser::Browser(BrowserSession& owner) : id(newUUID()), session(owner) {
    // A browser starts with one personal tab; false means it is not an agent tab.
    auto first = std::make_shared<Tab>(false);
    tabs = std::vector<TabRef>{first};
    current_ = first;
    showAgents = options().sidebar;
}

Browser::~Browser() { disconnectWindow(); }

Options Browser::options() const { return session.preferences.options(); }

bool Browser::presentsSheet() const {
    return showPasskeys.get() || showUpdates.get() || showPasswords.get() || message.get().has_value();
}

bool Browser::recording() const { return current_.get() && session.services.recording && session.services.recording(*current_.get()); }

std::optional<size_t> Browser::indexOf(const TabRef& tab) const {
    auto& list = tabs.get();
    auto found = std::find(list.begin(), list.end(), tab);
    if (found == list.end()) return std::nullopt;
    return static_cast<size_t>(found - list.begin());
}

// Handlers of selectingTab and leavingTab still find the old tab in current_, which is assigned
// last. Setting the tab that is already current emits neither signal and keeps the find bar and
// any address focus request.
void Browser::setCurrent(TabRef tab) {
    const TabRef old = current_.get();
    if (tab != old) {
        if (tab) selectingTab.emit(tab);
        addressFocusRequest = std::nullopt;
        if (old) {
            // A page kept alive in the background must not keep the keyboard focus.
            GtkWidget* page = old->web.get() ? GTK_WIDGET(old->web.get().get()) : nullptr;
            if ((old->keepWebRTCActive.get() || WebsiteBadges::keepForBadges(*old)) && page && window_) {
                GtkWidget* focus = gtk_window_get_focus(window_);
                // Focus is cleared only when it lies on the page or inside it, so an address field
                // being typed in keeps it.
                if (focus && (focus == page || gtk_widget_is_ancestor(focus, page))) gtk_window_set_focus(window_, nullptr);
            }
            old->exitFullscreen();
            leavingTab.emit(old);
        }
        showFind = false;
    }
    current_ = std::move(tab);
}

void Browser::addTab(const TabRef& tab, bool afterCurrent) {
    tabs.modify([&](auto& list) {
        // With tabs A, B, C and A current, an adjacent tab N gives A, N, B, C. If the current tab
        // is not in the list, the new one goes to the end.
        auto at = afterCurrent ? std::find(list.begin(), list.end(), current_.get()) : list.end();
        list.insert(at == list.end() ? list.end() : at + 1, tab);
    });
}

// The tab gets its browser and features before it joins the list, and loading comes last, so
// features are in place when the first navigation starts.
Browser::TabRef Browser::newTab(const std::optional<std::string>& url, TabKind kind, Select select) {
    auto tab = std::make_shared<Tab>(kind == TabKind::agent);
    tab->browser = weak_from_this();
    session.tabFeatures.attach(*tab);
    addTab(tab, options().adjacentTabs);
    if (select == Select::yes) setCurrent(tab);
    if (url) tab->load(*url);
    return tab;
}

void Browser::newPersonalTab() {
    Options now = options();
    newTab(now.tabHome ? now.home() : std::nullopt, TabKind::personal, Select::yes);
    // Must follow newTab, because selecting the new tab clears the request. A fresh id makes each
    // request a different value from the last.
    addressFocusRequest = newUUID();
}

// Ignores a tab this browser does not hold. When the user closes the last tab and the option says
// so, the window is asked to close instead and the tab stays in the list.
void Browser::close(const TabRef& tab, ClosedBy by) {
    auto index = indexOf(tab);
    if (!index) return;
    if (by == ClosedBy::user && tabs.get().size() == 1 && options().closeLast && window_) {
        gtk_window_close(window_);
        return;
    }
    // Keep the tab alive until its window is done with it.
    TabRef closing = tab;
    // Handlers run while the tab is still listed and attached; closedTab comes at the very end,
    // when a replacement is already current.
    closingTab.emit(closing);
    closing->detach();
    closing->browser.reset();
    bool wasCurrent = current_.get() == closing;
    tabs.modify([&](auto& list) { list.erase(list.begin() + static_cast<std::ptrdiff_t>(*index)); });
    auto& remaining = tabs.get();
    // The tab that moves into the freed place becomes current, or the new last one: closing B in
    // A, B, C selects C, and closing C selects B.
    if (!remaining.empty() && wasCurrent) setCurrent(remaining[std::min(remaining.size() - 1, *index)]);
    // The list is not left empty, since other methods use the current tab without checking it.
    if (remaining.empty()) newTab(std::nullopt, TabKind::personal, Select::yes);
    closedTab.emit(closing);
}

// The last tab cannot move, nor can one that is busy, in fullscreen or being recorded.
bool Browser::canMove(const TabRef& tab) const {
    return tab && tabs.get().size() > 1 && !tab->busy && !tab->presentingFullscreen() &&
           !(session.services.recording && session.services.recording(*tab));
}

// Moves a tab with its page intact, without the closing signals. The target must hold just one
// blank personal tab, which the moved tab replaces. On false nothing has changed.
bool Browser::transfer(const TabRef& tab, Browser& target) {
    if (&target == this || !canMove(tab)) return false;
    auto index = indexOf(tab);
    if (!index) return false;
    auto& targetTabs = target.tabs.get();
    if (targetTabs.size() != 1 || targetTabs.front()->web.get() || targetTabs.front()->agent) return false;
    TabRef moving = tab;
    if (GtkWidget* page = moving->web.get() ? GTK_WIDGET(moving->web.get().get()) : nullptr) {
        // The page is about to leave this window, so the window must not keep its focus there.
        if (auto* root = gtk_widget_get_root(page); root && GTK_IS_WINDOW(root)) gtk_window_set_focus(GTK_WINDOW(root), nullptr);
    }
    bool wasCurrent = current_.get() == moving;
    tabs.modify([&](auto& list) { list.erase(list.begin() + static_cast<std::ptrdiff_t>(*index)); });
    // Safe to index, because canMove required at least two tabs.
    if (wasCurrent) setCurrent(tabs.get()[std::min(tabs.get().size() - 1, *index)]);
    moving->browser = target.weak_from_this();
    target.tabs = std::vector<TabRef>{moving};
    target.setCurrent(moving);
    return true;
}

void Browser::cycle(int offset) {
    auto& list = tabs.get();
    if (list.empty()) return;
    auto count = static_cast<long>(list.size());
    long i = static_cast<long>(indexOf(current_.get()).value_or(0));
    // The remainder of a negative number is negative in C++, so the count is added before the
    // second one: from the first of three tabs, -1 gives (-1 + 3) % 3 = 2, the last.
    long next = ((i + offset) % count + count) % count;
    setCurrent(list[static_cast<size_t>(next)]);
}

void Browser::home() {
    Options now = options();
    TabRef tab = current_.get();
    if (!tab->agent) {
        if (auto address = now.home()) tab->load(*address);
        else if (tab->web.get()) newTab(std::nullopt, TabKind::personal, Select::yes);
        return;
    }
    // Agent tabs never navigate home.
    newTab(now.home(), TabKind::personal, Select::yes);
}

void Browser::go(const std::string& text) {
    if (auto address = Address::resolve(text, options().search)) current_.get()->load(*address);
    else message = std::string(unusableAddressMessage);
}

// The playground belongs in an agent tab: the current one is reused unless a new tab was asked
// for, otherwise one is opened and the agents panel shown. For other bookmarks in a new tab, an
// address that webURL refuses leaves that tab blank.
void Browser::openBookmark(const Bookmark& bookmark, bool newTab) {
    if (bookmark.url == Address::playground) {
        if (current_.get()->agent && !newTab) {
            go(bookmark.url);
            return;
        }
        // The parameter newTab hides the method of that name, hence the explicit this below.
        showAgents = true;
        this->newTab(bookmark.url, TabKind::agent, Select::yes);
        return;
    }
    if (newTab) this->newTab(Address::webURL(bookmark.url), TabKind::personal, Select::yes);
    else go(bookmark.url);
}

void Browser::openExternal(const std::string& url) {
    auto address = Address::webURL(url);
    if (!address) return;
    TabRef tab = current_.get();
    // Only a blank personal tab is reused, so a link from outside never replaces a page.
    if (!tab->web.get() && !tab->agent) tab->load(*address);
    else newTab(*address, TabKind::personal, Select::yes);
    bringForward();
}

void Browser::toggleBookmark() {
    TabRef tab = current_.get();
    const std::string& address = tab->url.get();
    if (address.empty()) return;
    auto list = session.bookmarks().get();
    bool saved = std::any_of(list.begin(), list.end(), [&](const Bookmark& b) { return b.url == address; });
    // Removes every entry with this exact address, not just the first. Bookmarks made from agent
    // tabs are saved without an icon.
    if (saved) list.erase(std::remove_if(list.begin(), list.end(), [&](const Bookmark& b) { return b.url == address; }), list.end());
    else list.push_back(Bookmark{tab->title.get(), address, tab->agent || !tab->favicon.get() ? std::nullopt : std::optional<std::string>(tab->favicon.get()->png)});
    session.setBookmarks(std::move(list));
}

// Handlers hear of the change before showLive takes its new value. Opening Live closes the agents
// panel.
void Browser::toggleLive() {
    bool opening = !showLive.get();
    togglingLive.emit(opening);
    if (opening) showAgents = false;
    showLive = opening;
}

void Browser::toggleAgents() {
    // Closing Live through toggleLive, not by setting the flag, lets its handlers hear of it.
    if (showLive.get()) toggleLive();
    showAgents = !showAgents.get();
}

void Browser::dismissAgents() { showAgents = false; }

void Browser::presentFind() { showFind = true; }

void Browser::dismissFind() { showFind = false; }

void Browser::presentUpdates() { showUpdates = true; }

void Browser::dismissUpdates() { showUpdates = false; }

// Works once: a browser that has a window, or whose window has closed, ignores further calls.
void Browser::attach(GtkWindow* window, const std::optional<std::string>& ticket, BrowserSession::OpenWindow open) {
    if (window_ || closed_ || !window) return;
    ticket_ = ticket;
    window_ = window;
    // GTK may destroy the window first; the weak pointer then sets window_ to null, which the
    // other methods test.
    g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    session.openWindow = std::move(open);

    // Key while the window or one of its sheets has the focus: a sheet taking it resigns nothing.
    focusWatch_ = session.focus.changed.connect([this] {
        guarded("focus changed", [&] {
            bool key = window_ && session.focus.key(window_);
            if (key == key_) return;
            key_ = key;
            if (key) {
                activate();
                becomeKey();
            } else {
                resignKey();
            }
        });
    });
    handlers_.push_back(g_signal_connect(window_, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer self) -> gboolean {
                                             guarded("close-request", [&] { static_cast<Browser*>(self)->willClose(); });
                                             // Returning FALSE lets GTK go on with closing the
                                             // window.
                                             return FALSE;
                                         }),
                                         this));
    // Covers a window destroyed without a close request. After a normal close, willClose has
    // already disconnected this handler.
    handlers_.push_back(g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                                             guarded("destroy", [&] { static_cast<Browser*>(self)->willClose(); });
                                         }),
                                         this));

    session.attach(*this, ticket);
    if (ticket) {
        // GTK leaves the placement of new windows to the window manager, which cascades them.
        bringForward();
        TabRef tab = current_.get();
        if (!tab->web.get() && !tab->agent) addressFocusRequest = newUUID();
    }
    // The window may have had the focus before the watch began, so no change would report it.
    // Setting key_ keeps a later report of the same state from counting as a change.
    if (window_ && session.focus.key(window_)) {
        key_ = true;
        session.commandWindow = this;
    }
}

void Browser::activate() { session.activate(*this); }

void Browser::becomeKey() { session.commandWindow = this; }

void Browser::resignKey() {
    // Another window may have become key already; its claim must not be wiped.
    if (session.commandWindow.get() == this) session.commandWindow = nullptr;
    resigned.emit();
}

void Browser::willClose() {
    // Also stops a second run if removing the browser leads back here.
    if (closed_) return;
    closed_ = true;
    // The session may hold the last reference; stay alive until the window is forgotten.
    auto keep = shared_from_this();
    disconnectWindow();
    session.remove(*this);
}

// Can be called repeatedly, and is, by willClose and the destructor. If GTK has already destroyed
// the window, window_ is null and its handlers went with it.
void Browser::disconnectWindow() {
    focusWatch_.disconnect();
    if (!window_) return;
    for (gulong handler : handlers_) g_signal_handler_disconnect(window_, handler);
    handlers_.clear();
    // Without this, GLib would later write null into a member that may no longer exist.
    g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    window_ = nullptr;
}

void Browser::dispose() {
    // Emitted first, while the tabs still have their pages and their browser.
    disposing.emit();
    for (const auto& tab : tabs.get()) {
        tab->detach();
        tab->browser.reset();
    }
}

void Browser::bringForward() {
    if (!window_) return;
    gtk_window_unminimize(window_);
    gtk_window_present(window_);
}

}  // namespace brenlo
