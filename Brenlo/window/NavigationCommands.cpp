/*
 * Builds the table of menu items, each pairing an action name, a label and shortcut strings with a
 * closure. The closures are layered: zoomBy wraps onPage, which wraps onWindow, and each layer
 * looks up what it needs only when the item runs. A layer that finds nothing returns without doing
 * anything, so an item built before any window exists works on whichever window is the command
 * window later. Nothing is stored here apart from the session reference inside each closure.
 */
#include "Brenlo/window/NavigationCommands.h"

#include <algorithm>

#include <webkit/webkit.h>

#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/passwords/LockwynController.h"

namespace brenlo {

namespace {

// Runs `act` with the key window, when there is one.
template <typename Fn>
std::function<void()> onWindow(BrowserSession& session, Fn act) {
    // The session is captured by reference, so it has to outlive every item built from it. The
    // window is read anew on each run; a pointer taken while the menu is being built would go
    // stale when the key window changes.
    return [&session, act] {
        if (Browser* window = session.commandWindow.get()) act(*window);
    };
}

// Runs `act` with the web view of the key window's current tab, when it has one.
template <typename Fn>
std::function<void()> onPage(BrowserSession& session, Fn act) {
    // Covers two empty cases: no current tab, and a tab without a web view. Both leave `act`
    // uncalled.
    return onWindow(session, [act](Browser& window) {
        const auto& tab = window.current().get();
        if (WebKitWebView* view = tab ? tab->web.get().get() : nullptr) act(view);
    });
}

std::function<void()> zoomBy(BrowserSession& session, double step) {
    return onPage(session, [step](WebKitWebView* view) {
        // The step is added to the view's present level, then clamped: 3.95 plus 0.1 gives 4.05
        // and is set to 4.0, while 0.35 minus 0.1 gives 0.25 and is set to 0.3.
        double zoom = webkit_web_view_get_zoom_level(view) + step;
        webkit_web_view_set_zoom_level(
            view, std::min(std::max(zoom, NavigationCommands::minimumZoom), NavigationCommands::maximumZoom));
    });
}

}  // namespace

MenuGroups NavigationCommands::items(BrowserSession& session) {
    return {
        {
            {back, "Back", {"<Alt>Left", "<Control>bracketleft"}, onWindow(session, [](Browser& w) {
                 w.current().get()->goBack();
             })},
            {forward, "Forward", {"<Alt>Right", "<Control>bracketright"}, onWindow(session, [](Browser& w) {
                 w.current().get()->goForward();
             })},
            {reload, "Reload", {"<Control>r", "F5"}, onWindow(session, [](Browser& w) { w.current().get()->reload(); })},
            {home, "Home", {"<Shift><Control>h"}, onWindow(session, [](Browser& w) { w.home(); })},
            // On a start page this hides the find bar rather than showing one.
            {find, "Find on Page", {"<Control>f"}, onWindow(session, [](Browser& w) {
                 if (w.current().get()->web.get()) w.presentFind();
                 else w.dismissFind();
             })},
            {toggleBookmark, "Toggle Bookmark", {"<Control>d"}, onWindow(session, [](Browser& w) { w.toggleBookmark(); })},
        },
        {
            {nextTab, "Next Tab", {"<Control>Tab", "<Control>Page_Down"}, onWindow(session, [](Browser& w) { w.cycle(1); })},
            {previousTab,
             "Previous Tab",
             {"<Shift><Control>Tab", "<Shift><Control>ISO_Left_Tab", "<Control>Page_Up"},
             onWindow(session, [](Browser& w) { w.cycle(-1); })},
        },
        {
            {zoomIn, "Zoom In", {"<Control>equal", "<Control>plus", "<Control>KP_Add"}, zoomBy(session, zoomStep)},
            {zoomOut, "Zoom Out", {"<Control>minus", "<Control>KP_Subtract"}, zoomBy(session, -zoomStep)},
            {actualSize, "Actual Size", {"<Control>0", "<Control>KP_0"}, onPage(session, [](WebKitWebView* view) {
                 webkit_web_view_set_zoom_level(view, 1.0);
             })},
        },
        {
            {lockwyn, "Lockwyn…", {"<Shift><Control>p"}, onWindow(session, [](Browser& w) {
                 const auto& tab = w.current().get();
                 // A tab with an agent set gets no panel. Otherwise the controller is closed,
                 // bound to this tab and only then marked presented, so it is already bound to the
                 // current tab when it appears.
                 if (tab->agent) return;
                 w.passwords->close();
                 w.passwords->bound(*tab);
                 w.passwords->presented = true;
             })},
            {passkeys, "Passkeys…", {}, onWindow(session, [](Browser& w) { w.showPasskeys = true; })},
            // Shift+Ctrl+G is find-previous in search fields and Shift+Ctrl+A deselect-all in
            // text fields: a focused field keeps them, everywhere else they toggle the panels.
            {toggleLive, "Toggle ROR-Odad", {"<Shift><Control>g"}, onWindow(session, [](Browser& w) { w.toggleLive(); }), true},
            {toggleAgents,
             "Toggle Agents",
             {"<Shift><Control>a"},
             onWindow(session, [](Browser& w) { w.toggleAgents(); }),
             true},
        },
    };
}

}  // namespace brenlo
