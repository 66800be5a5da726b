#pragma once

// The Tabs pane of Settings: how tabs open, closing the last tab, the attention badges and
// back-and-forward swipes.

#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/window/settings/SettingsRows.h"

namespace brenlo {

class TabsPane {
public:
    static constexpr const char* openingHeader = "Opening tabs";
    static constexpr const char* siteIconsTitle = "Show website icons in tabs and bookmarks";
    static constexpr const char* adjacentTitle = "Open new tabs next to the current tab";
    static constexpr const char* backgroundTitle = "Open Ctrl-clicked links in the background";
    static constexpr const char* openingFooter =
        "Hold Shift while Ctrl-clicking to reverse this behavior for one link.";
    static constexpr const char* windowsHeader = "Windows";
    static constexpr const char* closeLastTitle = "Close the window when I close its last tab";
    // The shortcut's label goes between the two parts.
    static constexpr const char* windowsFooterStart = "Use ";
    static constexpr const char* windowsFooterEnd =
        " for a new window or right-click a tab to move it to a new window.";
    static constexpr const char* attentionHeader = "Attention";
    static constexpr const char* websiteBadgesTitle = "Show website badges on tabs";
    static constexpr const char* dockBadgesTitle = "Show the total on the dock icon";
    static constexpr const char* notifyTitle = "Notify me when a background site needs attention";
    static constexpr const char* attentionFooter =
        "Only personal tabs can show badges. Dravik keeps its attention count live while you switch tabs.";
    static constexpr const char* navigationHeader = "Navigation";
    static constexpr const char* gesturesTitle = "Swipe between pages with the trackpad";

    explicit TabsPane(BrowserSession& session);

    GtkWidget* page() const { return rows_.page(); }

    // Gives every tab with a web view, in every window, the swipe option.
    static void applyGestures(BrowserSession& session, bool on);

    Gtk::Switch* siteIcons = nullptr;
    Gtk::Switch* adjacentTabs = nullptr;
    Gtk::Switch* backgroundLinks = nullptr;
    Gtk::Switch* closeLast = nullptr;
    Gtk::Switch* websiteBadges = nullptr;
    Gtk::Switch* dockBadges = nullptr;
    Gtk::Switch* notify = nullptr;
    // The notification hint, shown while there is one.
    Gtk::Label* hint = nullptr;
    Gtk::Switch* gestures = nullptr;

private:
    Gtk::Switch& option(GtkWidget* group, const char* title, bool Options::*field,
                        std::function<void(bool)> after = {});

    BrowserSession& session_;
    SettingsRows rows_;
};

}  // namespace brenlo
