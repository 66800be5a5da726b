/*
 * Describes the application's commands as groups of items, each with an action name, a title, keys
 * and a function, and makes two things of them: the menu bar's model and the actions of the
 * application. A command's row holds only the action name behind "app.", so it works once
 * `install` has added an action of that name. Commands that act on a window look it up when they
 * run, so one set serves all windows. The attention rows come from the session instead and are
 * refilled on each badge refresh.
 */
#include "Brenlo/window/BrowserCommands.h"

#include <adwaita.h>
#include <gtk/gtk.h>

#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/SmartNotifications.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/platform/UUID.h"
#include "Brenlo/window/NavigationCommands.h"
#include "Brenlo/window/Shortcuts.h"
#include "Brenlo/window/Stylesheet.h"
#include "Brenlo/updates/StoreMonitor.h"
#include "Brenlo/window/settings/SettingsWindow.h"
#include "BuildConfig.h"

namespace brenlo {

namespace {

// Each group becomes a section, which GTK sets apart from the next. Where a key is written into
// the row, just the first of several is shown, while `install` binds them all.
void appendGroups(const Glib::RefPtr<Gio::Menu>& menu, const MenuGroups& groups) {
    for (const auto& group : groups) {
        auto section = Gio::Menu::create();
        for (const auto& item : group) {
            auto entry = Gio::MenuItem::create(item.title, std::string("app.") + item.action);
            // A menu names application accelerators by itself; keys bound on the windows it is told.
            if (item.windowKeys && !item.accels.empty())
                entry->set_attribute_value("accel", Glib::Variant<Glib::ustring>::create(item.accels.front()));
            section->append_item(entry);
        }
        menu->append_section(section);
    }
}

}  // namespace

BrowserCommands::BrowserCommands(BrowserSession& session, BrowserSession::OpenWindow open)
    : openWindow(std::move(open)), session_(session) {}

// Each call makes the items afresh. Their functions capture `this`, so this object must outlive
// the actions that `install` makes from them.
MenuGroups BrowserCommands::applicationItems() {
    return {
        {
            {about, "About Brenlo", {}, [this] { showAbout(); }},
            {checkForUpdates,
             "Check for Updates…",
             {},
             [this] {
                 // The update sheet belongs to the window used last, key or not.
                 if (Browser* window = session_.active.get()) {
                     // Brought forward first, so the sheet appears in a window the user can see;
                     // with no active window the command does nothing.
                     window->bringForward();
                     window->showUpdates = true;
                 }
             }},
            {settings, settingsTitle, {"<Control>comma"}, [this] { SettingsWindow::show(session_, app_); }},
        },
    };
}

MenuGroups BrowserCommands::fileItems() {
    return {
        {
            {newWindow, "New Window", {"<Control>n"}, [this] { openNewWindow(); }},
            {newTab,
             "New Tab",
             {"<Control>t"},
             [this] {
                 // With no window to take the tab, a new window is opened instead.
                 if (Browser* window = session_.commandWindow.get())
                     window->newPersonalTab();
                 else
                     openNewWindow();
             }},
            {openLocation,
             "Open Location…",
             {"<Control>l"},
             [this] {
                 // A fresh id makes each request differ from the last, so asking twice in a row is
                 // still a change of value the second time.
                 if (Browser* window = session_.commandWindow.get()) window->addressFocusRequest = newUUID();
             }},
        },
        {
            {moveTabToNewWindow,
             "Move Tab to New Window",
             {},
             [this] {
                 Browser* window = session_.commandWindow.get();
                 if (!window) return;
                 const auto& tab = window->current().get();
                 // A tab that may not move stays where it is, and the window's message says so.
                 if (window->canMove(tab))
                     window->session.moveToWindow(tab);
                 else
                     window->message = std::string(moveRefusedMessage);
             }},
            {closeTab,
             "Close Tab",
             {"<Control>w"},
             [this] {
                 // With no command window there is no tab to close, so the key closes the focused
                 // window instead.
                 if (Browser* window = session_.commandWindow.get())
                     window->close(window->current().get(), ClosedBy::user);
                 else
                     closeKeyWindow();
             }},
            {closeWindow, "Close Window", {"<Shift><Control>w"}, [this] { closeKeyWindow(); }},
        },
    };
}

Glib::RefPtr<Gio::Menu> BrowserCommands::menu() {
    auto bar = Gio::Menu::create();

    auto application = Gio::Menu::create();
    appendGroups(application, applicationItems());
    // The attention section and its subscription are made once. Bars built earlier hold this same
    // menu object, so calling `menu` again adds no second subscription, and a refill reaches every
    // bar.
    if (!attention_) {
        attention_ = Gio::Menu::create();
        attentionWatch_ = session_.dockBadgeRefreshed.connect([this] { fillAttention(); });
    }
    fillAttention();
    application->append_section(attention_);
    auto quitting = Gio::Menu::create();
    quitting->append("Quit", std::string("app.") + quit);
    application->append_section(quitting);
    bar->append_submenu(applicationTitle, application);

    auto file = Gio::Menu::create();
    appendGroups(file, fileItems());
    bar->append_submenu(fileTitle, file);

    auto browse = Gio::Menu::create();
    appendGroups(browse, NavigationCommands::items(session_));
    bar->append_submenu(NavigationCommands::title, browse);
    return bar;
}

void BrowserCommands::fillAttention() {
    // The dock menu's model: rows carry (id, action) for the attention action, which only ever
    // shows the tab or opens the review.
    std::string action = std::string("app.") + SmartNotifications::actionName;
    auto itemOf = [&](const SmartNotifications::MenuItem& row) {
        auto item = Gio::MenuItem::create(literalMenuLabel(row.title), "");
        if (row.action)
            item->set_action_and_target(action, Glib::Variant<std::tuple<Glib::ustring, Glib::ustring>>::create(
                                                    {row.action->first, row.action->second}));
        return item;
    };
    attention_->remove_all();
    for (const auto& row : session_.notifications().dockMenu()) {
        if (row.submenu.empty()) {
            attention_->append_item(itemOf(row));
            continue;
        }
        auto submenu = Gio::Menu::create();
        auto group = Gio::Menu::create();
        for (const auto& entry : row.submenu) {
            // A separator ends the section gathered so far and starts the next. Entries A, B,
            // separator, C give one section of A and B and another of C, which is appended after
            // the loop.
            if (entry.separator) {
                submenu->append_section(group);
                group = Gio::Menu::create();
                continue;
            }
            group->append_item(itemOf(entry));
        }
        submenu->append_section(group);
        attention_->append_submenu(literalMenuLabel(row.title), submenu);
    }
}

void BrowserCommands::install(const Glib::RefPtr<Gtk::Application>& app) {
    // Settings, About and closing the focused window read this later. Until it is set, closing
    // does nothing and About opens without a parent.
    app_ = app;
    // These are the same lists `menu` builds its rows from, so an item added to one of them gets
    // its row, its action and its keys together.
    for (const MenuGroups& groups : {applicationItems(), fileItems(), NavigationCommands::items(session_)}) {
        for (const auto& group : groups) {
            for (const auto& item : group) {
                app->add_action(item.action, item.run);
                std::string action = std::string("app.") + item.action;
                // Keys go either to the windows or to the application, not to both. In the second
                // case an item without keys passes an empty list, which leaves its action with no
                // accelerator.
                if (item.windowKeys) {
                    shortcuts::bindInWindows(app->gobj(), action, {item.accels.begin(), item.accels.end()});
                } else {
                    std::vector<Glib::ustring> accels(item.accels.begin(), item.accels.end());
                    app->set_accels_for_action(action, accels);
                }
            }
        }
    }
    app->set_menubar(menu());
}

void BrowserCommands::openNewWindow() {
    // Every request carries a new id; without an `openWindow` function nothing happens.
    if (openWindow) openWindow(newUUID());
}

void BrowserCommands::closeKeyWindow() {
    if (!app_) return;
    // At most one window is closed, the one with the focus; if the focus lies outside the
    // application, none is. `close` acts like the window's own close button, so a handler of the
    // close request can still refuse.
    for (Gtk::Window* window : app_->get_windows()) {
        if (window->is_active()) {
            window->close();
            return;
        }
    }
}

void BrowserCommands::showAbout() {
    GtkWidget* about = adw_about_window_new();
    stylesheet::install(gtk_widget_get_display(about));
    adw_about_window_set_application_name(ADW_ABOUT_WINDOW(about), applicationTitle);
    adw_about_window_set_application_icon(ADW_ABOUT_WINDOW(about), stylesheet::applicationIcon);
    // The version Settings and the update sheet show.
    adw_about_window_set_version(ADW_ABOUT_WINDOW(about), StoreMonitor::shownVersion().c_str());
    // A transient About window is kept above its parent; without an active window it opens on its
    // own.
    if (app_) {
        if (Gtk::Window* parent = app_->get_active_window())
            gtk_window_set_transient_for(GTK_WINDOW(about), parent->gobj());
    }
    gtk_window_present(GTK_WINDOW(about));
}

}  // namespace brenlo
