#pragma once

// The Agents pane of Settings: agent access in every window, where agent tabs keep their data,
// the agent cursor and sidebar, and the MCP configuration to copy into a client.

#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/window/settings/SettingsRows.h"
#include "Brenlo/window/settings/SettingsViewState.h"

namespace brenlo {

class AgentsPane {
public:
    static constexpr const char* accessTitle = "Allow agent access in all windows";
    static constexpr const char* accessFooter =
        "Access starts off. When enabled, local apps running as you can read, control and record agent tabs "
        "across windows. Personal tabs stay separate.";
    static constexpr const char* cacheTitle = "Use a temporary disk cache";
    static constexpr const char* cacheOnFooter =
        "Brenlo deletes the separate agent profile when the last agent tab closes. Close all agent tabs to change "
        "this setting.";
    static constexpr const char* cacheOffFooter =
        "Agent cookies and website data stay in memory. Close all agent tabs to change this setting.";
    static constexpr const char* cursorTitle = "Show the agent cursor on pages and in captures";
    static constexpr const char* sidebarTitle = "Show the Agents sidebar in new windows";
    static constexpr const char* copyTitle = "Copy MCP Configuration";
    static constexpr const char* copiedTitle = "Configuration Copied";

    AgentsPane(BrowserSession& session, SettingsViewState& state);

    GtkWidget* page() const { return rows_.page(); }

    // The cache footer for the cache choice `useCache`.
    static const char* cacheFooter(bool useCache);
    // Hides the pointer of every agent tab, windows in order, then tabs in order.
    static void hidePointers(BrowserSession& session);
    // Copies the configuration and says so on the button, as a press does.
    void copyConfiguration();

    Gtk::Switch* access = nullptr;
    Gtk::Switch* cache = nullptr;
    Gtk::Label* cacheNote = nullptr;
    Gtk::Switch* cursor = nullptr;
    Gtk::Switch* sidebar = nullptr;
    Gtk::Button* copy = nullptr;

private:
    void follow();

    BrowserSession& session_;
    SettingsViewState& state_;
    SettingsRows rows_;
};

}  // namespace brenlo
