#pragma once

// The application's commands for all browser windows: the update item of the application menu,
// the window and tab items of the File menu and the "Browse" menu, each an application action
// with its shortcuts, gathered in the menu bar. Items act on the key browser window
// (BrowserSession::commandWindow) and its current tab; an item without a target does nothing,
// and no item is ever disabled.

#include <giomm/menu.h>
#include <gtkmm/application.h>

#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/window/MenuCommand.h"

namespace brenlo {

class BrowserCommands {
public:
    static constexpr const char* applicationTitle = "Brenlo";
    static constexpr const char* fileTitle = "File";

    static constexpr const char* about = "about";
    static constexpr const char* checkForUpdates = "check-for-updates";
    static constexpr const char* settings = "settings";
    static constexpr const char* settingsTitle = "Settings…";
    static constexpr const char* quit = "quit";
    static constexpr const char* newWindow = "new-window";
    static constexpr const char* newTab = "new-tab";
    static constexpr const char* openLocation = "open-location";
    static constexpr const char* moveTabToNewWindow = "move-tab-to-new-window";
    static constexpr const char* closeTab = "close-tab";
    static constexpr const char* closeWindow = "close-window";

    static constexpr const char* moveRefusedMessage =
        "Keep one other tab in this window. Exit fullscreen and finish any recording or agent action before moving the "
        "tab.";

    // `openWindow` opens a browser window of the group with the ticket it is given.
    BrowserCommands(BrowserSession& session, BrowserSession::OpenWindow openWindow);
    ~BrowserCommands() { attentionWatch_.disconnect(); }

    // Adds the actions, their shortcuts and the menu bar to `app` (which keeps its own "quit").
    void install(const Glib::RefPtr<Gtk::Application>& app);

    // The application menu's items (after About), the File menu's and the Browse menu's.
    MenuGroups applicationItems();
    MenuGroups fileItems();
    // The menu bar built from the three.
    Glib::RefPtr<Gio::Menu> menu();

    BrowserSession::OpenWindow openWindow;

private:
    void openNewWindow();
    void closeKeyWindow();
    void showAbout();

    BrowserSession& session_;
    Glib::RefPtr<Gtk::Application> app_;
    // The application menu's section of badged tabs and their requests.
    Glib::RefPtr<Gio::Menu> attention_;
    sigc::connection attentionWatch_;
    void fillAttention();
};

}  // namespace brenlo
