#pragma once

// The Websites pane of Settings: the defaults of personal pages (zoom, pop-ups, autoplay,
// JavaScript) and the way into the website-data sheet.

#include <array>

#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/window/settings/SettingsRows.h"
#include "Brenlo/window/settings/SettingsViewState.h"

namespace brenlo {

class WebsitesPane {
public:
    static constexpr const char* personalHeader = "Personal pages";
    static constexpr const char* zoomTitle = "Default page zoom";
    static constexpr std::array<int, 11> zoomChoices = {50, 67, 75, 80, 90, 100, 110, 125, 150, 175, 200};
    static constexpr const char* popupsTitle = "Block pop-up windows";
    static constexpr const char* autoplayTitle = "Allow media to play automatically";
    static constexpr const char* personalFooter =
        "These defaults apply to new personal tabs. Site and system restrictions still apply.";
    static constexpr const char* javaScriptTitle = "Enable JavaScript";
    static constexpr const char* javaScriptFooter =
        "Reload personal pages after changing this setting. Some sites need JavaScript to work.";
    static constexpr const char* dataTitle = "Manage Website Data…";
    static constexpr const char* dataFooter =
        "Review and remove cookies, cached files and other site data from personal browsing.";

    WebsitesPane(BrowserSession& session, SettingsViewState& state);

    GtkWidget* page() const { return rows_.page(); }

    // The position of `zoom` among the choices; GTK_INVALID_LIST_POSITION for any other value.
    static unsigned zoomPosition(int zoom);

    Gtk::DropDown* zoom = nullptr;
    Gtk::Switch* popups = nullptr;
    Gtk::Switch* autoplay = nullptr;
    Gtk::Switch* javaScript = nullptr;
    Gtk::Button* data = nullptr;

private:
    Gtk::Switch& option(GtkWidget* group, const char* title, bool Options::*field);

    BrowserSession& session_;
    SettingsRows rows_;
};

}  // namespace brenlo
