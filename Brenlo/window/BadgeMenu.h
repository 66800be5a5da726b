#pragma once

// The bell in the top bar: a menu of every tab of every window that shows a badge, each leading
// to its tab, with a submenu of each pending request leading to its review. Hidden while no tab
// shows a badge.

#include <giomm/menu.h>
#include <giomm/simpleactiongroup.h>
#include <gtkmm/menubutton.h>

#include "Brenlo/platform/Subscriptions.h"

namespace brenlo {

class BrowserSession;

class BadgeMenu : public Gtk::MenuButton {
public:
    static constexpr const char* symbol = "bell.badge.fill";
    static constexpr const char* tooltip = "Show tabs that need attention";
    static constexpr const char* accessibleLabel = "Tabs needing attention";
    static constexpr int size = 24;

    explicit BadgeMenu(BrowserSession& session);
    // Rebuilds the rows from the badged tabs.
    void update();
    // The rows as shown, for the window's other views and tests.
    Glib::RefPtr<Gio::Menu> menu() const { return menu_; }

private:
    BrowserSession& session_;
    Glib::RefPtr<Gio::Menu> menu_;
    Glib::RefPtr<Gio::SimpleActionGroup> actions_;
    Subscriptions subscriptions_;
    // The titles of the tabs listed now; a row shows its tab's title as it changes.
    Subscriptions titles_;
};

}  // namespace brenlo
