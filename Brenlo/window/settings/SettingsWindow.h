#pragma once

// The Settings window: one window for the whole application, its panes as tabs in a fixed
// order, 660 wide and as high as the selected pane. The session keeps the selected pane, so
// the window shows it again when reopened. Every control reads and writes the session's models;
// the window itself keeps nothing.

#include <memory>
#include <string_view>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/stack.h>
#include <gtkmm/togglebutton.h>
#include <gtkmm/window.h>

#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/SettingsPane.h"
#include "Brenlo/window/SheetWindow.h"
#include "Brenlo/window/settings/SettingsViewState.h"

namespace brenlo {

class AgentsPane;
class AutoFillPane;
class GeneralPane;
class SearchPane;
class TabsPane;
class UpdatesPane;
class WebsitesPane;

class SettingsWindow : public Gtk::Window {
public:
    using Pane = SettingsPane;

    static constexpr const char* title = "Settings";
    static constexpr int width = 660;

    struct PaneInfo {
        Pane pane;
        const char* name;
        const char* title;
        const char* symbol;
        int height;
    };
    static constexpr PaneInfo panes[] = {
        {Pane::general, "general", "General", "gearshape", 350},
        {Pane::tabs, "tabs", "Tabs", "square.on.square", 604},
        {Pane::search, "search", "Search", "magnifyingglass", 388},
        {Pane::passwords, "passwords", "AutoFill", "key", 384},
        {Pane::websites, "websites", "Websites", "globe", 410},
        {Pane::agents, "agents", "Agents", "point.3.connected.trianglepath.dotted", 384},
        {Pane::live, "live", "Live", "waveform", 618},
        {Pane::updates, "updates", "Updates", "arrow.down.circle", 232},
    };
    static const PaneInfo& info(Pane pane);

    explicit SettingsWindow(BrowserSession& session);
    ~SettingsWindow() override;

    // Presents the application's Settings window for `session`, making it on first use; closing
    // it ends it, and the next call makes a new one showing the same pane.
    static SettingsWindow& show(BrowserSession& session, const Glib::RefPtr<Gtk::Application>& app);
    // The window `show` presents, while it is open.
    static SettingsWindow* shown();

    Gtk::Stack& stack() { return stack_; }
    GeneralPane& general() { return *general_; }
    TabsPane& tabs() { return *tabs_; }
    SearchPane& search() { return *search_; }
    AutoFillPane& passwords() { return *passwords_; }
    WebsitesPane& websites() { return *websites_; }
    AgentsPane& agents() { return *agents_; }
    UpdatesPane& updates() { return *updates_; }

    // What the window shows for as long as it exists.
    SettingsViewState state;
    // The sheets `state` presents, while they show.
    SheetWindow* dataSheet() const { return dataSheet_.get(); }
    SheetWindow* updateSheet() const { return updateSheet_.get(); }

private:
    void addPane(const PaneInfo& info, GtkWidget* content);
    void select();
    // Presents or ends `sheet` to match `shown`. A dismissal by the user ends it unless
    // `mayDismiss` says no.
    void follow(std::unique_ptr<SheetWindow>& sheet, Observable<bool>& shown, const char* name,
                const std::function<std::unique_ptr<Gtk::Widget>()>& make, std::function<bool()> mayDismiss = {});

    BrowserSession& session_;
    // The panes outlive the widgets, whose handlers call them.
    std::unique_ptr<GeneralPane> general_;
    std::unique_ptr<TabsPane> tabs_;
    std::unique_ptr<SearchPane> search_;
    std::unique_ptr<AutoFillPane> passwords_;
    std::unique_ptr<WebsitesPane> websites_;
    std::unique_ptr<AgentsPane> agents_;
    std::unique_ptr<UpdatesPane> updates_;
    std::unique_ptr<SheetWindow> dataSheet_;
    std::unique_ptr<SheetWindow> updateSheet_;
    Gtk::Box content_{Gtk::Orientation::VERTICAL};
    // The tabs: one button per pane with its symbol above its title.
    Gtk::Box switcher_{Gtk::Orientation::HORIZONTAL};
    std::vector<Gtk::ToggleButton*> tabButtons_;
    Gtk::Stack stack_;
    sigc::connection paneWatch_, dataWatch_, updatesWatch_;
};

}  // namespace brenlo
