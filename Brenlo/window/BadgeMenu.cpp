/*
 * Fills a menu button from the session's badged tabs and sends clicks back to the session through
 * two actions. Rows carry string ids, not pointers, and a tab is looked up again among those
 * badged at the moment of the click, so a row whose tab has lost its badge does nothing. A badge
 * refresh, a change of the windows or a new title of a listed tab rebuilds all rows, in the same
 * menu object the button was given.
 */
#include "Brenlo/window/BadgeMenu.h"

#include <giomm/menuitem.h>
#include <gtkmm/image.h>

#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/SmartNotifications.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/core/WebsiteBadges.h"
#include "Brenlo/core/WebsiteDecision.h"
#include "Brenlo/platform/Guarded.h"
#include "Brenlo/window/MenuCommand.h"
#include "Brenlo/widgets/Symbols.h"

namespace brenlo {

namespace {

// The prefix the actions are inserted under on this button. Rows name them "attention.show" and
// "attention.choose", so rows and action group must use the same constants or the rows have
// nothing to activate.
constexpr const char* group = "attention";
constexpr const char* showName = "show";
constexpr const char* chooseName = "choose";

}  // namespace

BadgeMenu::BadgeMenu(BrowserSession& session)
    : session_(session), menu_(Gio::Menu::create()), actions_(Gio::SimpleActionGroup::create()) {
    set_name("badge-menu-button");
    auto* bell = Gtk::make_managed<Gtk::Image>();
    bell->set_from_icon_name(symbols::iconName(symbol));
    bell->set_size_request(size, size);
    bell->add_css_class("error");
    set_child(*bell);
    set_has_frame(false);
    set_always_show_arrow(false);
    set_tooltip_text(tooltip);
    gtk_accessible_update_property(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, accessibleLabel, -1);
    set_menu_model(menu_);
    // The tooltip would stay over the open menu: none while it is open.
    if (GtkPopover* popover = gtk_menu_button_get_popover(GTK_MENU_BUTTON(gobj()))) {
        g_signal_connect_swapped(popover, "show", G_CALLBACK(+[](GtkWidget* button) {
                                     gtk_widget_set_has_tooltip(button, FALSE);
                                     // Clearing the flag is followed by a query so that GTK looks
                                     // again and takes down a tooltip already showing. The
                                     // connection is swapped, which is why the handler receives
                                     // the button and not the popover.
                                     gtk_widget_trigger_tooltip_query(button);
                                 }),
                                 gobj());
        g_signal_connect_swapped(popover, "hide",
                                 G_CALLBACK(+[](GtkWidget* button) { gtk_widget_set_has_tooltip(button, TRUE); }), gobj());
    }

    actions_->add_action_with_parameter(showName, Glib::VARIANT_TYPE_STRING, [this](const Glib::VariantBase& value) {
        auto id = Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(value).get();
        for (const auto& tab : session_.badgedTabs())
            if (tab->id == id.raw()) return session_.showBadgedTab(*tab);
    });
    // The target is a pair of strings, the decision's id and the chosen action, in the order
    // `handle` takes them.
    actions_->add_action_with_parameter(chooseName, Glib::VariantType("(ss)"), [this](const Glib::VariantBase& value) {
        auto pair =
            Glib::VariantBase::cast_dynamic<Glib::Variant<std::tuple<Glib::ustring, Glib::ustring>>>(value).get();
        session_.notifications().handle(std::get<0>(pair).raw(), std::get<1>(pair).raw());
    });
    insert_action_group(group, actions_);

    subscriptions_ += session_.dockBadgeRefreshed.connect([this] { update(); });
    subscriptions_ += session_.windows.observe([this] { update(); });
    update();
}

void BadgeMenu::update() {
    auto tabs = session_.badgedTabs();
    set_visible(!tabs.empty());
    menu_->remove_all();
    // Cleared before the loop observes the tabs again, so that rebuilds do not pile up
    // subscriptions and only tabs listed now are watched.
    titles_.clear();
    for (const auto& tab : tabs) {
        titles_ += tab->title.observe([this] { update(); });
        auto section = Gio::Menu::create();
        // The row reads badge label, two blanks, tab title, dash, origin. For a tab without a
        // badge origin the text ends after the dash.
        std::string title = WebsiteBadges::label(tab->visibleBadge()) + "  " + tab->title.get() + " — " +
                            tab->badgeOrigin->value_or("");
        auto row = Gio::MenuItem::create(literalMenuLabel(title), "");
        row->set_action_and_target(std::string(group) + "." + showName, Glib::Variant<Glib::ustring>::create(tab->id));
        section->append_item(row);
        // Each decision gets a submenu with both answers. The decision's id travels in the target
        // of each answer, so the single `choose` action serves all decisions.
        for (const auto& decision : tab->decisions.get()) {
            auto choices = Gio::Menu::create();
            for (auto [label, action] : {std::pair{SmartNotifications::approveTitle, SmartNotifications::approveAction},
                                         {SmartNotifications::denyTitle, SmartNotifications::denyAction}}) {
                auto item = Gio::MenuItem::create(label, "");
                item->set_action_and_target(
                    std::string(group) + "." + chooseName,
                    Glib::Variant<std::tuple<Glib::ustring, Glib::ustring>>::create({decision->id, action}));
                choices->append_item(item);
            }
            section->append_submenu(literalMenuLabel(decision->title + " · " + decision->siteID), choices);
        }
        menu_->append_section(section);
    }
}

}  // namespace brenlo
