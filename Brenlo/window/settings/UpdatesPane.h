#pragma once

// The Updates pane of Settings: the logo and the installed version with the way to the update
// sheet, the automatic daily check, and the newer version it found.

#include <string>

#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/window/settings/SettingsRows.h"
#include "Brenlo/window/settings/SettingsViewState.h"

namespace brenlo {

class UpdatesPane {
public:
    static constexpr const char* nameTitle = "Brenlo";
    static constexpr const char* versionPrefix = "Version ";
    // The build's target label follows.
    static constexpr const char* targetSeparator = " · ";
    static constexpr const char* checkTitle = "Check for Updates…";
    static constexpr int markSize = 48;
    static constexpr const char* automaticTitle = "Check for updates automatically";
    static constexpr const char* availableTitle = "Available on the Kestova App Store";
    static constexpr const char* availablePrefix = "v";
    static constexpr const char* automaticFooter =
        "Check the Kestova App Store when Brenlo becomes active, up to once a day. You decide when to download and "
        "install updates.";

    UpdatesPane(BrowserSession& session, SettingsViewState& state);

    GtkWidget* page() const { return rows_.page(); }

    // The version line for the installed version `installed` ("" for a build tree, which shows
    // the version it was built as).
    static std::string versionLine(const std::string& installed);

    Gtk::Label* version = nullptr;
    Gtk::Button* check = nullptr;
    Gtk::Switch* automatic = nullptr;
    // The row of the newer version, shown while there is one, and its value.
    GtkWidget* availableRow = nullptr;
    Gtk::Label* available = nullptr;

private:
    void buildHeader(GtkWidget* group, SettingsViewState& state);
    void follow();

    BrowserSession& session_;
    SettingsRows rows_;
};

}  // namespace brenlo
