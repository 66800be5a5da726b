#include "Brenlo/window/settings/SettingsWindow.h"

#include <adwaita.h>
#include <glibmm/main.h>
#include <gtkmm/application.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include "Brenlo/live/LiveSettings.h"
#include "Brenlo/updates/StoreMonitor.h"
#include "Brenlo/updates/StoreUpdateView.h"
#include "Brenlo/widgets/SegmentedChoice.h"
#include "Brenlo/widgets/Symbols.h"
#include "Brenlo/window/settings/AgentsPane.h"
#include "Brenlo/window/settings/AutoFillPane.h"
#include "Brenlo/window/settings/GeneralPane.h"
#include "Brenlo/window/settings/PersonalWebsiteData.h"
#include "Brenlo/window/settings/SearchPane.h"
#include "Brenlo/window/settings/TabsPane.h"
#include "Brenlo/window/settings/UpdatesPane.h"
#include "Brenlo/window/settings/WebsiteDataSheet.h"
#include "Brenlo/window/settings/WebsitesPane.h"

namespace brenlo {

namespace {

SettingsWindow* current = nullptr;

}  // namespace

const SettingsWindow::PaneInfo& SettingsWindow::info(Pane pane) {
    for (const auto& each : panes)
        if (each.pane == pane) return each;
    return panes[0];
}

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
    set_resizable(false);
    switcher_.set_spacing(2);
    switcher_.set_halign(Gtk::Align::CENTER);
    switcher_.set_margin(6);
    stack_.set_vhomogeneous(false);
    stack_.set_vexpand(true);
    content_.append(switcher_);
    content_.append(stack_);
    set_child(content_);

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
            case Pane::live: content = GTK_WIDGET(Gtk::make_managed<LiveSettings>()->gobj()); break;
            default: content = adw_preferences_page_new(); break;
        }
        addPane(each, content);
    }
    select();
    stack_.property_visible_child_name().signal_changed().connect([this] {
        Glib::ustring name = stack_.get_visible_child_name();
        for (const auto& each : panes)
            if (name == each.name) session_.settingsPane = each.pane;
    });
    paneWatch_ = session_.settingsPane.signalChanged().connect([this] { select(); });
    // A new sheet each time: the website-data sheet starts over with the personal store.
    dataWatch_ = state.showData.observe([this] {
        follow(dataSheet_, state.showData, "website-data-sheet", [this]() -> std::unique_ptr<Gtk::Widget> {
            return std::make_unique<WebsiteDataSheet>(std::make_unique<PersonalWebsiteData>(),
                                                      [this] { state.showData = false; });
        });
    });
    updatesWatch_ = state.showUpdates.observe([this] {
        if (session_.updates)
            follow(
                updateSheet_, state.showUpdates, "update-sheet",
                [this]() -> std::unique_ptr<Gtk::Widget> { return std::make_unique<StoreUpdateView>(*session_.updates); },
                // While an install is being prepared the sheet stays, whatever asks it to close.
                [this] { return !session_.updates->installing.get(); });
    });
}

void SettingsWindow::follow(std::unique_ptr<SheetWindow>& sheet, Observable<bool>& shown, const char* name,
                            const std::function<std::unique_ptr<Gtk::Widget>()>& make,
                            std::function<bool()> mayDismiss) {
    if (!shown.get()) {
        if (!sheet) return;
        // The sheet may be ending from inside one of its own handlers ("Done"): it goes once
        // they have returned.
        sheet->hide();
        Glib::signal_idle().connect_once([old = std::shared_ptr<SheetWindow>(sheet.release())] {});
        return;
    }
    if (sheet) return;
    sheet = std::make_unique<SheetWindow>(*this, make(), [&shown, mayDismiss = std::move(mayDismiss)] {
        if (!mayDismiss || mayDismiss()) shown = false;
    });
    sheet->set_name(name);
    sheet->present();
}

SettingsWindow::~SettingsWindow() {
    paneWatch_.disconnect();
    dataWatch_.disconnect();
    updatesWatch_.disconnect();
    if (current == this) current = nullptr;
}

void SettingsWindow::addPane(const PaneInfo& info, GtkWidget* content) {
    // Scrolled without asking for its content's height, so that the window keeps the pane's
    // height and a pane that needs more room scrolls inside it.
    GtkWidget* scrolled = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), content);
    GtkStackPage* page = gtk_stack_add_titled(stack_.gobj(), scrolled, info.name, info.title);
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
    if (!tabButtons_.empty()) button->set_group(*tabButtons_.front());
    button->signal_toggled().connect([this, button, name = info.name] {
        if (button->get_active() && stack_.get_visible_child_name() != name) stack_.set_visible_child(name);
    });
    tabButtons_.push_back(button);
    switcher_.append(*button);
}

void SettingsWindow::select() {
    const PaneInfo& selected = info(session_.settingsPane.get());
    if (stack_.get_visible_child_name() != selected.name) stack_.set_visible_child(selected.name);
    for (std::size_t i = 0; i < tabButtons_.size(); ++i)
        if (panes[i].pane == selected.pane) tabButtons_[i]->set_active(true);
    // The whole frame, tabs included, is the pane's height; a pane that needs more scrolls.
    content_.set_size_request(width, selected.height);
}

SettingsWindow& SettingsWindow::show(BrowserSession& session, const Glib::RefPtr<Gtk::Application>& app) {
    if (current && &current->session_ != &session) current->close();
    if (!current) {
        auto* window = new SettingsWindow(session);
        window->set_hide_on_close(true);
        window->signal_hide().connect([window] {
            if (current == window) current = nullptr;
            Glib::signal_idle().connect_once([window] { delete window; });
        });
        if (app) app->add_window(*window);
        current = window;
    }
    current->present();
    return *current;
}

SettingsWindow* SettingsWindow::shown() { return current; }

}  // namespace brenlo
