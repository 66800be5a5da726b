#include "Brenlo/window/NavigationCommands.h"

#include <algorithm>

#include <webkit/webkit.h>

#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/Tab.h"

namespace brenlo {

namespace {

Browser* commandWindow() { return BrowserSession::shared().commandWindow.get(); }

// Runs `act` with the key window, when there is one.
template <typename Fn>
std::function<void()> onWindow(Fn act) {
    return [act] {
        if (Browser* window = commandWindow()) act(*window);
    };
}

// Runs `act` with the web view of the key window's current tab, when it has one.
template <typename Fn>
std::function<void()> onPage(Fn act) {
    return onWindow([act](Browser& window) {
        const auto& tab = window.current().get();
        if (WebKitWebView* view = tab ? tab->web.get().get() : nullptr) act(view);
    });
}

std::function<void()> zoomBy(double step) {
    return onPage([step](WebKitWebView* view) {
        double zoom = webkit_web_view_get_zoom_level(view) + step;
        webkit_web_view_set_zoom_level(
            view, std::min(std::max(zoom, NavigationCommands::minimumZoom), NavigationCommands::maximumZoom));
    });
}

}  // namespace

MenuGroups NavigationCommands::items() {
    return {
        {
            {back, "Back", {"<Alt>Left", "<Control>bracketleft"}, onWindow([](Browser& w) {
                 w.current().get()->goBack();
             })},
            {forward, "Forward", {"<Alt>Right", "<Control>bracketright"}, onWindow([](Browser& w) {
                 w.current().get()->goForward();
             })},
            {reload, "Reload", {"<Control>r", "F5"}, onWindow([](Browser& w) { w.current().get()->reload(); })},
            {home, "Home", {"<Shift><Control>h"}, onWindow([](Browser& w) { w.home(); })},
            // On a start page this hides the find bar rather than showing one.
            {find, "Find on Page", {"<Control>f"}, onWindow([](Browser& w) {
                 w.showFind = bool(w.current().get()->web.get());
             })},
            {toggleBookmark, "Toggle Bookmark", {"<Control>d"}, onWindow([](Browser& w) { w.toggleBookmark(); })},
        },
        {
            {nextTab, "Next Tab", {"<Control>Tab", "<Control>Page_Down"}, onWindow([](Browser& w) { w.cycle(1); })},
            {previousTab,
             "Previous Tab",
             {"<Shift><Control>Tab", "<Shift><Control>ISO_Left_Tab", "<Control>Page_Up"},
             onWindow([](Browser& w) { w.cycle(-1); })},
        },
        {
            {zoomIn, "Zoom In", {"<Control>equal", "<Control>plus", "<Control>KP_Add"}, zoomBy(zoomStep)},
            {zoomOut, "Zoom Out", {"<Control>minus", "<Control>KP_Subtract"}, zoomBy(-zoomStep)},
            {actualSize, "Actual Size", {"<Control>0", "<Control>KP_0"}, onPage([](WebKitWebView* view) {
                 webkit_web_view_set_zoom_level(view, 1.0);
             })},
        },
        {
            {lockwyn, "Lockwyn…", {"<Shift><Control>p"}, onWindow([](Browser& w) {
                 const auto& tab = w.current().get();
                 if (tab->agent) return;
                 w.passwords.close();
                 w.passwords.bound(*tab);
                 w.passwords.presented = true;
             })},
            {passkeys, "Passkeys…", {}, onWindow([](Browser& w) { w.showPasskeys = true; })},
            // Shift+Ctrl+G is find-previous in search fields and Shift+Ctrl+A deselect-all in
            // text fields: a focused field keeps them, everywhere else they toggle the panels.
            {toggleLive, "Toggle ROR-Odad", {"<Shift><Control>g"}, onWindow([](Browser& w) { w.toggleLive(); }), true},
            {toggleAgents,
             "Toggle Agents",
             {"<Shift><Control>a"},
             onWindow([](Browser& w) { w.toggleAgents(); }),
             true},
        },
    };
}

}  // namespace brenlo
