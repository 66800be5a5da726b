#pragma once

// The "Browse" menu: navigation, tab switching, zoom and the window's panels. Every item acts on
// the key browser window (BrowserSession::commandWindow) and its current tab, and does nothing
// when there is none.

#include "Brenlo/window/MenuCommand.h"

namespace brenlo {

class BrowserSession;

class NavigationCommands {
public:
    static constexpr const char* title = "Browse";

    static constexpr const char* back = "back";
    static constexpr const char* forward = "forward";
    static constexpr const char* reload = "reload";
    static constexpr const char* home = "home";
    static constexpr const char* find = "find";
    static constexpr const char* toggleBookmark = "toggle-bookmark";
    static constexpr const char* nextTab = "next-tab";
    static constexpr const char* previousTab = "previous-tab";
    static constexpr const char* zoomIn = "zoom-in";
    static constexpr const char* zoomOut = "zoom-out";
    static constexpr const char* actualSize = "actual-size";
    static constexpr const char* lockwyn = "lockwyn";
    static constexpr const char* passkeys = "passkeys";
    static constexpr const char* toggleLive = "toggle-live";
    static constexpr const char* toggleAgents = "toggle-agents";

    // Page zoom moves in these steps and stays within these limits.
    static constexpr double zoomStep = 0.1;
    static constexpr double minimumZoom = 0.3;
    static constexpr double maximumZoom = 4.0;

    // The menu's items in order.
    static MenuGroups items(BrowserSession& session);
};

}  // namespace brenlo
