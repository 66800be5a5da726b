#pragma once

// The Settings window: one window for the whole application, 660 wide, its panes in a fixed
// order behind a switcher in its header bar. The selected pane is at least its own height and
// grows to show all of its rows, up to what the screen's work area holds; beyond that it scrolls.
// It opens centred on the active browser window and stays in front of it. The session keeps the
// selected pane, so the window shows it again when reopened. Every control reads and writes the
// session's models; the window itself keeps nothing.

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/headerbar.h>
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
        // The least height of the pane below the header bar.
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

    // The height the screen's work area gives, when a test stands in for a screen of that size.
    static std::optional<int> screenHeight;

    Gtk::Stack& stack() { return stack_; }
    Gtk::HeaderBar& header() { return header_; }
    // The scrolled area of `pane`, which holds its rows.
    GtkScrolledWindow* scroller(Pane pane) const;
    // The most a pane may be high: the work area's height less the header bar's.
    int paneLimit();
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
    // Gives every pane its least and greatest height for the screen the window is on.
    void fit();
    // The work area's height of the monitor that shows `window` (or the first one).
    int workAreaHeight(Gtk::Window* window);
    // The window's surface was laid out at `w` × `h`.
    void laidOut(int w, int h);
    // Places the window of `w` × `h` over the middle of `parent` where the desktop lets a program
    // do so; elsewhere the window manager centres a window transient for another.
    void centreOn(Gtk::Window& parent, int w, int h);
    // Presents or ends `sheet` to match `shown`. A dismissal by the user ends it unless
    // `mayDismiss` says no.
    void follow(std::unique_ptr<SheetWindow>& sheet, Observable<bool>& shown, const char* name, const char* title,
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
    Gtk::HeaderBar header_;
    // The tabs: one button per pane with its symbol above its title.
    Gtk::Box switcher_{Gtk::Orientation::HORIZONTAL};
    std::vector<Gtk::ToggleButton*> tabButtons_;
    std::vector<GtkScrolledWindow*> scrollers_;
    bool centred_ = false;
    Gtk::Stack stack_;
    sigc::connection paneWatch_, dataWatch_, updatesWatch_;
};

}  // namespace brenlo
