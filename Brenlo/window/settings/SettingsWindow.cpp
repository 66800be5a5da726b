/*
 * Runs the single Settings window, from building its panes to placing and sizing it on the screen.
 * `show` makes or presents the window; the constructor puts each pane into the stack and gives it
 * a switcher button, keeping buttons and scrolled areas in the order of `panes` so that one index
 * serves all three. The session's `settingsPane` is the shared selection: a button switches the
 * stack, the stack writes the session, and the session's signal calls `select`. `fit` bounds the
 * panes' heights again whenever the window is realized, laid out or switched. Sheets open and
 * close by following the flags in `state`.
 */
#include "Brenlo/window/settings/SettingsWindow.h"

#include <adwaita.h>
#include <glibmm/main.h>
#include <gtkmm/application.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include "Brenlo/live/LiveSettings.h"
#include "Brenlo/platform/GObjectPtr.h"
#include "Brenlo/platform/Guarded.h"
#include "Brenlo/updates/StoreMonitor.h"
#include "Brenlo/updates/StoreUpdateView.h"
#include "Brenlo/widgets/SegmentedChoice.h"
#include "Brenlo/widgets/Symbols.h"
#include "Brenlo/window/BrowserWindow.h"
#include "Brenlo/window/settings/AgentsPane.h"
#include "Brenlo/window/settings/AutoFillPane.h"
#include "Brenlo/window/settings/GeneralPane.h"
#include "Brenlo/window/settings/PersonalWebsiteData.h"
#include "Brenlo/window/settings/SearchPane.h"
#include "Brenlo/window/settings/TabsPane.h"
#include "Brenlo/window/settings/UpdatesPane.h"
#include "Brenlo/window/settings/WebsiteDataSheet.h"
#include "Brenlo/window/settings/WebsitesPane.h"

// Last: the X headers define words (None, Bool, Status) that the headers above use.
#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

namespace brenlo {

namespace {

// The open window, or null. It does not own the window, which deletes itself after hiding.
SettingsWindow* current = nullptr;

// The scrolled window a preferences page keeps its groups in.
GtkScrolledWindow* findScroller(GtkWidget* widget) {
    // The search goes depth first and gives the first match, or null when there is none; `addPane`
    // then supplies a scrolled window itself.
    if (GTK_IS_SCROLLED_WINDOW(widget)) return GTK_SCROLLED_WINDOW(widget);
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        if (GtkScrolledWindow* found = findScroller(child)) return found;
    return nullptr;
}

// The browser window Settings belongs to: the most recently active one.
Gtk::Window* browserWindow(BrowserSession& session, const Glib::RefPtr<Gtk::Application>& app) {
    if (!app) return nullptr;
    Gtk::Window* fallback = nullptr;
    for (Gtk::Window* window : app->get_windows()) {
        auto* browser = dynamic_cast<BrowserWindow*>(window);
        // The cast passes over windows of other kinds, Settings itself among them.
        if (!browser || !browser->get_visible()) continue;
        // A visible window that shows the session's active browser wins at once. Otherwise the
        // first visible browser window is used, and GTK lists an application's windows by most
        // recent focus.
        if (browser->browser().get() == session.active.get()) return browser;
        if (!fallback) fallback = browser;
    }
    return fallback;
}

}  // namespace

std::optional<int> SettingsWindow::screenHeight;

const SettingsWindow::PaneInfo& SettingsWindow::info(Pane pane) {
    for (const auto& each : panes)
        if (each.pane == pane) return each;
    // A pane missing from the table falls back to the first entry, General, so callers always get
    // a usable name.
    return panes[0];
}

// `state` is declared ahead of the panes, so it exists before those that take a reference to it
// and is destroyed after them. Moving its declaration below them would break both.
SettingsWindow::SettingsWindow(BrowserSession& session)
    : session_(session),
      general_(std::make_unique<GeneralPane>(session)),
      tabs_(std::make_unique<TabsPane>(session)),
      search_(std::make_unique<SearchPane>(session)),
      passwords_(std::make_unique<AutoFillPane>(session)),
      websites_(std::make_unique<WebsitesPane>(session, state)),
      agents_(std::make_unique<AgentsPane>(session, state)),
      updates_(std::make_unique<UpdatesPane>(session, state)) {
    set_title(title);
    // A window that cannot be resized takes its size from its content, which is why the bounds set
    // in `fit` decide its height.
    set_resizable(false);
    switcher_.add_css_class("settings-switcher");
    switcher_.set_spacing(0);
    switcher_.set_halign(Gtk::Align::CENTER);
    header_.set_title_widget(switcher_);
    // The window neither grows nor hides: closing is its one window control, so the switcher
    // keeps the width.
    header_.set_decoration_layout(":close");
    set_titlebar(header_);
    // The stack asks only for the height of the visible pane; otherwise the tallest pane would set
    // the height for all of them.
    stack_.set_vhomogeneous(false);
    stack_.set_vexpand(true);
    stack_.set_size_request(width, -1);
    // A pane's rows wrap to the window's width rather than widening it.
    GtkWidget* clamp = adw_clamp_new();
    // With the maximum and the threshold equal, the content gets the full width up to 660 and is
    // not narrowed gradually before that.
    adw_clamp_set_maximum_size(ADW_CLAMP(clamp), width);
    adw_clamp_set_tightening_threshold(ADW_CLAMP(clamp), width);
    adw_clamp_set_child(ADW_CLAMP(clamp), GTK_WIDGET(stack_.gobj()));
    gtk_window_set_child(gobj(), clamp);

    for (const auto& each : panes) {
        GtkWidget* content = nullptr;
        switch (each.pane) {
            case Pane::general: content = general_->page(); break;
            case Pane::tabs: content = tabs_->page(); break;
            case Pane::search: content = search_->page(); break;
            case Pane::passwords: content = passwords_->page(); break;
            case Pane::websites: content = websites_->page(); break;
            case Pane::agents: content = agents_->page(); break;
            case Pane::updates: content = updates_->page(); break;
            case Pane::live:
                // Without live preferences an empty page takes the place, so the pane keeps its
                // button and its index.
                content = session_.livePreferences
                              ? GTK_WIDGET(Gtk::make_managed<LiveSettings>(*session_.livePreferences,
                                                                           session_.services.listLiveKeys)
                                               ->gobj())
                              : adw_preferences_page_new();
                break;
            default: content = adw_preferences_page_new(); break;
        }
        addPane(each, content);
    }
    // This must come before the stack is watched. The stack shows the first page added to it,
    // General, so if the session holds Search, an earlier watch would have overwritten it with
    // General.
    select();
    stack_.property_visible_child_name().signal_changed().connect([this] {
        Glib::ustring name = stack_.get_visible_child_name();
        for (const auto& each : panes)
            if (name == each.name) session_.settingsPane = each.pane;
    });
    // This also runs after the stack's own write above; `select` then finds the right page already
    // showing, so the round trip ends there.
    paneWatch_ = session_.settingsPane.signalChanged().connect([this] { select(); });
    // A new sheet each time: the website-data sheet starts over with the personal store.
    dataWatch_ = state.showData.observe([this] {
        follow(dataSheet_, state.showData, "website-data-sheet", WebsiteDataSheet::title, [this]() -> std::unique_ptr<Gtk::Widget> {
            return std::make_unique<WebsiteDataSheet>(std::make_unique<PersonalWebsiteData>(),
                                                      [this] { state.showData = false; });
        });
    });
    // If the session has no updates model, the flag can change but no sheet is made.
    updatesWatch_ = state.showUpdates.observe([this] {
        if (session_.updates)
            follow(
                updateSheet_, state.showUpdates, "update-sheet", StoreUpdateView::titleText,
                [this]() -> std::unique_ptr<Gtk::Widget> { return std::make_unique<StoreUpdateView>(*session_.updates); },
                // While an install is being prepared the sheet stays, whatever asks it to close.
                [this] { return !session_.updates->installing.get(); });
    });
}

void SettingsWindow::follow(std::unique_ptr<SheetWindow>& sheet, Observable<bool>& shown, const char* name,
                            const char* title, const std::function<std::unique_ptr<Gtk::Widget>()>& make,
                            std::function<bool()> mayDismiss) {
    // Flag and sheet are compared, so a repeated notification does nothing: a flag that is off
    // without a sheet returns, as does one that is on with a sheet already there.
    if (!shown.get()) {
        if (!sheet) return;
        // The sheet may be ending from inside one of its own handlers ("Done"): it goes once
        // they have returned.
        sheet->hide();
        // `release` empties `sheet` right away, so a new one can be made before the old one is
        // gone. The idle callback has no body because dropping its capture is what deletes the
        // sheet; the shared pointer makes that capture copyable, as the slot needs.
        Glib::signal_idle().connect_once([old = std::shared_ptr<SheetWindow>(sheet.release())] {});
        return;
    }
    if (sheet) return;
    sheet = std::make_unique<SheetWindow>(
        *this, make(),
        [&shown, mayDismiss = std::move(mayDismiss)] {
            // A dismissal only clears the flag, and the observer of the flag then ends the sheet
            // through the branch above. Without a `mayDismiss` it is always allowed.
            if (!mayDismiss || mayDismiss()) shown = false;
        },
        title);
    sheet->set_name(name);
    sheet->present();
}

SettingsWindow::~SettingsWindow() {
    // The session outlives the window, and its handler captures `this`, so it has to be
    // disconnected here. The sheet watches go too, so that no flag cleared during destruction
    // starts `follow`.
    paneWatch_.disconnect();
    dataWatch_.disconnect();
    updatesWatch_.disconnect();
    // Deletion comes some time after hiding, and `show` may have made a new window in between;
    // only a pointer to this very window is cleared.
    if (current == this) current = nullptr;
}

void SettingsWindow::addPane(const PaneInfo& info, GtkWidget* content) {
    GtkStackPage* page = gtk_stack_add_titled(stack_.gobj(), content, info.name, info.title);
    // The page's own scrolled area asks for all of its rows, so the window grows to show them
    // and scrolls only what the screen cannot hold.
    GtkScrolledWindow* scrolled = findScroller(content);
    if (!scrolled) {
        GtkWidget* wrapper = gtk_scrolled_window_new();
        // The extra reference keeps the content alive between leaving the stack and entering the
        // wrapper, since the stack may hold the only other one.
        g_object_ref(content);
        gtk_stack_remove(stack_.gobj(), content);
        gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(wrapper), content);
        g_object_unref(content);
        // The wrapper takes over the same name, and `page` must point to the new stack page,
        // because the icon is set on it below.
        page = gtk_stack_add_titled(stack_.gobj(), wrapper, info.name, info.title);
        scrolled = GTK_SCROLLED_WINDOW(wrapper);
    }
    gtk_scrolled_window_set_policy(scrolled, GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_propagate_natural_height(scrolled, TRUE);
    // Each call appends one scroller here and one button below, so calls have to follow the order
    // of `panes`; `select`, `scroller` and `fit` look entries up by that index.
    scrollers_.push_back(scrolled);
    gtk_stack_page_set_icon_name(page, symbols::iconName(info.symbol));

    auto* label = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name(symbols::iconName(info.symbol));
    label->append(*icon);
    label->append(*Gtk::make_managed<Gtk::Label>(info.title));
    auto* button = Gtk::make_managed<Gtk::ToggleButton>();
    segmentedChoice::choice(*button);
    // Read out by the pane's title, not by the class of the box that holds it.
    gtk_accessible_update_property(GTK_ACCESSIBLE(button->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, info.title, -1);
    button->set_child(*label);
    button->add_css_class("flat");
    // Grouped with the first button, they act as radio buttons: turning one on turns the previous
    // one off.
    if (!tabButtons_.empty()) button->set_group(*tabButtons_.front());
    button->signal_toggled().connect([this, button, name = info.name] {
        // The signal also comes from the button being turned off, which must not switch anything.
        // The name check stops the loop when `select` activated the button because the stack had
        // already moved.
        if (button->get_active() && stack_.get_visible_child_name() != name) stack_.set_visible_child(name);
    });
    tabButtons_.push_back(button);
    switcher_.append(*button);
}

// Brings the stack and the buttons in line with the session. After a click on Tabs the stack
// already shows that page, so only the height is fitted; after a change from elsewhere both the
// page and the button move.
void SettingsWindow::select() {
    const PaneInfo& selected = info(session_.settingsPane.get());
    if (stack_.get_visible_child_name() != selected.name) stack_.set_visible_child(selected.name);
    for (std::size_t i = 0; i < tabButtons_.size(); ++i)
        if (panes[i].pane == selected.pane) tabButtons_[i]->set_active(true);
    // The header bar is measured as drawn once the window shows; each switch measures again.
    if (get_mapped()) fit();
}

GtkScrolledWindow* SettingsWindow::scroller(Pane pane) const {
    for (std::size_t i = 0; i < scrollers_.size(); ++i)
        if (panes[i].pane == pane) return scrollers_[i];
    return nullptr;
}

int SettingsWindow::workAreaHeight(Gtk::Window* window) {
    // The override comes first, then the monitor showing `window`, then the first monitor. With no
    // monitor at all the result is 0, which `paneLimit` raises to a usable value.
    if (screenHeight) return *screenHeight;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(gobj()));
    GdkMonitor* monitor = nullptr;
    if (window)
        if (GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window->gobj())))
            monitor = gdk_display_get_monitor_at_surface(display, surface);
    // The list hands out a new reference, which `first` takes over. It is declared outside the
    // branch so that `monitor` stays valid until the end of the function.
    GObjectPtr<GdkMonitor> first;
    if (!monitor) {
        GListModel* monitors = gdk_display_get_monitors(display);
        if (g_list_model_get_n_items(monitors) == 0) return 0;
        first = adopt(GDK_MONITOR(g_list_model_get_item(monitors, 0)));
        monitor = first.get();
    }
    GdkRectangle area{};
#ifdef GDK_WINDOWING_X11
    // On X11 the work area leaves out the desktop's panels; elsewhere the height of the whole
    // monitor is used.
    if (GDK_IS_X11_MONITOR(monitor)) {
        gdk_x11_monitor_get_workarea(monitor, &area);
        return area.height;
    }
#endif
    gdk_monitor_get_geometry(monitor, &area);
    return area.height;
}

int SettingsWindow::paneLimit() {
    // Until it is realized the window has no surface to find a monitor by, so the window it will
    // open over stands in.
    int screen = workAreaHeight(get_realized() ? this : get_transient_for());
    int header = 0;
    gtk_widget_measure(GTK_WIDGET(header_.gobj()), GTK_ORIENTATION_VERTICAL, width, nullptr, &header, nullptr,
                       nullptr);
    // A work area of 0 less the header would be negative, and GTK reads -1 as no limit; the floor
    // of 1 keeps the bound real.
    return std::max(screen - header, 1);
}

// Sets bounds for all panes, not only the visible one, so a pane is ready before it is switched
// to. With a limit of 500, Tabs gets a least height of 500 instead of its 604, while General keeps
// 350.
void SettingsWindow::fit() {
    int limit = paneLimit();
    for (std::size_t i = 0; i < scrollers_.size(); ++i) {
        // On a screen too small for a pane's own height, the screen wins: a window taller than
        // the screen would hide its rows where no scrolling reaches them.
        int least = std::min(panes[i].height, limit);
        GtkScrolledWindow* scroller = scrollers_[i];
        // Unchanged bounds are left alone: setting them asks for a new layout, which fits again.
        if (gtk_scrolled_window_get_max_content_height(scroller) == limit &&
            gtk_scrolled_window_get_min_content_height(scroller) == least)
            continue;
        // GTK does not accept a maximum below the current minimum. When the limit falls from 700
        // to 500, the old minimum of 604 for Tabs would stand in the way, so the minimum is
        // cleared first and set last.
        gtk_scrolled_window_set_min_content_height(scroller, -1);
        gtk_scrolled_window_set_max_content_height(scroller, limit);
        gtk_scrolled_window_set_min_content_height(scroller, least);
    }
}

void SettingsWindow::laidOut(int w, int h) {
    // The header bar's height is known once it is drawn: the panes' limits follow it.
    fit();
    // Layouts recur with every change of height. Placing the window only at the first one leaves
    // it where the user has since moved it.
    if (centred_) return;
    centred_ = true;
    if (Gtk::Window* parent = get_transient_for()) centreOn(*parent, w, h);
}

void SettingsWindow::centreOn(Gtk::Window& parent, int w, int h) {
#ifdef GDK_WINDOWING_X11
    GdkSurface* own = gtk_native_get_surface(GTK_NATIVE(gobj()));
    GdkSurface* theirs = gtk_native_get_surface(GTK_NATIVE(parent.gobj()));
    // Both windows must have X11 surfaces, since the calls below need an X window id for each.
    if (!own || !theirs || !GDK_IS_X11_SURFACE(own) || !GDK_IS_X11_SURFACE(theirs)) return;
    Display* x = gdk_x11_display_get_xdisplay(gdk_surface_get_display(own));
    // GDK gives sizes in logical pixels while X positions count device pixels, so the difference
    // in size is scaled before it is added.
    int scale = gdk_surface_get_scale_factor(own);
    int parentX = 0, parentY = 0;
    ::Window child = 0;
    // Turns the parent's own origin into coordinates of the root window, which the move below is
    // given in.
    XTranslateCoordinates(x, gdk_x11_surface_get_xid(theirs), DefaultRootWindow(x), 0, 0, &parentX, &parentY,
                          &child);
    // Surface to surface: both include the frame the desktop draws around a window's content.
    int left = parentX + (gdk_surface_get_width(theirs) - w) * scale / 2;
    // The same sum as for `left`. There, a parent at 100 that is 1200 wide, with a window of 660
    // and a scale of 2, gives 100 + 540 * 2 / 2 = 640.
    int top = parentY + (gdk_surface_get_height(theirs) - h) * scale / 2;
    // A parent narrower than Settings can give a negative position: at 50 and 400 wide, with a
    // scale of 1, the result is 50 - 130 = -80, which becomes 0 so the left edge stays on the
    // screen.
    XMoveWindow(x, gdk_x11_surface_get_xid(own), std::max(left, 0), std::max(top, 0));
#else
    (void)parent;
    (void)w;
    (void)h;
#endif
}

SettingsWindow& SettingsWindow::show(BrowserSession& session, const Glib::RefPtr<Gtk::Application>& app) {
    // The window is bound to its session by reference and cannot change it. Closing hides it, the
    // hide handler below clears `current`, and a new window is then made for this session.
    if (current && &current->session_ != &session) current->close();
    Gtk::Window* parent = browserWindow(session, app);
    if (!current) {
        auto* window = new SettingsWindow(session);
        // The parent is set before the first `fit`, which takes the monitor from it while the
        // window has no surface.
        if (parent) window->set_transient_for(*parent);
        window->fit();
        window->signal_realize().connect(
            [window] {
                // Connected to run after the default handler, so the window's surface exists here:
                // its own monitor can now be used and the surface's layout signal connected.
                window->fit();
                // Its size is the surface's once laid out; the first layout also places it.
                if (GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window->gobj())))
                    g_signal_connect(surface, "layout", G_CALLBACK(+[](GdkSurface*, int w, int h, SettingsWindow* self) {
                                         guarded("settings layout", [&] { self->laidOut(w, h); });
                                     }),
                                     window);
            },
            true);
        // Closing turns into hiding, so every way of closing passes through the one handler below,
        // which ends the window.
        window->set_hide_on_close(true);
        window->signal_hide().connect([window] {
            // `current` is cleared at once, so `show` makes a new window even before the old one
            // is deleted. The deletion waits for the idle loop because the window is still
            // emitting its own signal here.
            if (current == window) current = nullptr;
            Glib::signal_idle().connect_once([window] { delete window; });
        });
        if (app) app->add_window(*window);
        current = window;
    } else if (parent && current->get_transient_for() != parent && !current->get_visible()) {
        current->set_transient_for(*parent);
    }
    current->present();
    return *current;
}

// Null before the first `show` and again as soon as the window hides, so callers must check it.
SettingsWindow* SettingsWindow::shown() { return current; }

}  // namespace brenlo
