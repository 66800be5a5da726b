/*
 * Builds one tab's row in the strip and keeps it in step with its tab. The constructor lays out
 * the widgets and subscribes to the tab, its badges and the session; a change then reruns a small
 * update method that reads the present state again. Commands go the other way, from the clicks,
 * the mute switch and the "tab" action group to the browser, the session or the badges. The
 * context menu's model is rebuilt at each opening, while its two switches live as long as the item
 * and are moved into the new model's slots.
 */
#include "Brenlo/window/TabStripItem.h"

#include <adwaita.h>

#include "Brenlo/core/WebsiteBadges.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/widgets/BrenloMark.h"
#include "Brenlo/widgets/Symbols.h"

namespace brenlo {

namespace {

constexpr int iconSide = 16;
constexpr int closeSymbolSize = 10;
constexpr int closeSide = 20;

const char* const agentSymbol = "point.3.connected.trianglepath.dotted";
const char* const globeSymbol = "globe";
const char* const keepActiveSymbol = "waveform";
// A slot name ties a menu item's "custom" attribute, set in menu(), to the widget that openMenu()
// adds under the same name; if the two differ, the widget has no place in the menu.
const char* const streamToggleSlot = "stream-toggle";
const char* const muteSlot = "mute-badges";

}  // namespace

// The parameter is moved into tab_ early in the list, so everything after that must use tab_: the
// parameter is empty by then.
TabStripItem::TabStripItem(Browser& browser, std::shared_ptr<Tab> tab)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 8),
      browser_(browser),
      tab_(std::move(tab)),
      label_(Gtk::Orientation::HORIZONTAL, 8),
      close_("xmark", closeHelp, closeSymbolSize, closeSide, [this] { browser_.close(tab_, ClosedBy::user); }),
      stream_(tab_),
      muteRow_(Gtk::Orientation::HORIZONTAL, 12),
      actions_(Gio::SimpleActionGroup::create()) {
    add_css_class("tab");
    if (tab_->agent) add_css_class("agent");

    iconFrame_.add_css_class("tab-icon");
    iconFrame_.set_size_request(iconSide, iconSide);
    iconFrame_.set_valign(Gtk::Align::CENTER);
    keepActive_.set_from_icon_name(symbols::iconName(keepActiveSymbol));
    keepActive_.set_pixel_size(iconSide - 2);
    keepActive_.add_css_class("keep-active");
    keepActive_.set_tooltip_text(keepActiveHelp);
    title_.add_css_class("tab-title");
    title_.set_single_line_mode(true);
    title_.set_ellipsize(Pango::EllipsizeMode::END);
    title_.set_xalign(0);
    // The empty box takes the spare width, which keeps the icon, title and badge together at the
    // start of the button.
    space_.set_hexpand(true);
    label_.append(iconFrame_);
    label_.append(keepActive_);
    label_.append(title_);
    label_.append(badge_);
    label_.append(space_);

    // Read out as a tab of the strip's list, by its title; whether it is the current one is its
    // selected state.
    g_object_set(button_.gobj(), "accessible-role", GTK_ACCESSIBLE_ROLE_TAB, nullptr);
    button_.add_css_class("flat");
    button_.add_css_class("tab-button");
    // A mouse click selects the tab without taking the keyboard focus away from where it is.
    button_.set_focus_on_click(false);
    button_.set_hexpand(true);
    button_.set_valign(Gtk::Align::FILL);
    button_.set_child(label_);
    button_.signal_clicked().connect([this] { browser_.setCurrent(tab_); });
    append(button_);
    close_.add_css_class("tab-close");
    append(close_);

    // Shown like the Keep WebRTC Active switch beside it.
    muteRow_.add_css_class("stream-toggle");
    muteLabel_.set_text(muteBadgesTitle);
    muteLabel_.set_hexpand(true);
    muteLabel_.set_halign(Gtk::Align::START);
    muteLabel_.set_mnemonic_widget(muteSwitch_);
    muteSwitch_.set_valign(Gtk::Align::CENTER);
    muteRow_.append(muteLabel_);
    muteRow_.append(muteSwitch_);
    muteSwitch_.property_active().signal_changed().connect([this] {
        // Setting the switch from updateMute() lands here too; the flag keeps that from being
        // written back as if the user had flipped it.
        if (updatingMute_) return;
        if (auto* badges = WebsiteBadges::find(*tab_)) badges->badgeMuted = muteSwitch_.get_active();
    });
    actions_->add_action(moveAction, [this] {
        // Asked again here because the action's enabled state is only as fresh as the last
        // updateActions().
        if (browser_.canMove(tab_)) browser_.session.moveToWindow(tab_);
    });
    actions_->add_action(closeAction, [this] { browser_.close(tab_, ClosedBy::user); });
    // The group's name is the prefix in the menu's action names: "tab." and "move" give
    // "tab.move".
    insert_action_group("tab", actions_);

    popover_.set_parent(*this);
    popover_.set_has_arrow(false);
    secondaryClick_ = Gtk::GestureClick::create();
    secondaryClick_->set_button(GDK_BUTTON_SECONDARY);
    secondaryClick_->signal_pressed().connect([this](int, double x, double y) {
        // Claiming the press keeps other gestures on the same event path from acting on it as
        // well.
        secondaryClick_->set_state(Gtk::EventSequenceState::CLAIMED);
        openMenu(x, y);
    });
    add_controller(secondaryClick_);

    connections_ += tab_->title.observe([this] { updateTitle(); });
    connections_ += tab_->web.observe([this] { updateIcon(); });
    connections_ += tab_->favicon.observe([this] { updateIcon(); });
    connections_ += tab_->keepWebRTCActive.observe([this] { updateKeepActive(); });
    if (auto* badges = WebsiteBadges::find(*tab_)) {
        connections_ += badges->badgeMuted.observe([this] { updateMute(); });
        // The badge is worked out from several values together, so a write to one of these four
        // recomputes it whole.
        for (auto* written : {&badges->badgeValue.signalWritten(), &badges->workspaceCount.signalWritten(),
                              &badges->decisions.signalWritten(), &badges->badgeMuted.signalWritten()})
            connections_ += written->connect([this] { updateBadge(); });
    }
    connections_ += browser_.session.showWebsiteBadges.signalWritten().connect([this] { updateBadge(); });
    updateBadge();
    updateMute();
    updateTitle();
    updateKeepActive();
    refresh();
}

// The popover was attached with set_parent rather than appended to the box, so it has to be
// detached by hand before the item goes.
TabStripItem::~TabStripItem() { popover_.unparent(); }

// The class changes the look and the selected state tells assistive technology; -1 ends GTK's
// argument list.
void TabStripItem::setCurrent(bool current) {
    if (current)
        add_css_class("current");
    else
        remove_css_class("current");
    gtk_accessible_update_state(GTK_ACCESSIBLE(button_.gobj()), GTK_ACCESSIBLE_STATE_SELECTED, current, -1);
}

void TabStripItem::refresh() {
    updateIcon();
    updateActions();
}

// The label may be cut short with an ellipsis, so the tooltip and the accessible name carry the
// title in full.
void TabStripItem::updateTitle() {
    title_.set_text(tab_->title.get());
    button_.set_tooltip_text(tab_->title.get());
    gtk_accessible_update_property(GTK_ACCESSIBLE(button_.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   tab_->title.get().c_str(), -1);
}

// The flag is up only around set_active, whose change signal runs before it returns. A tab without
// badges shows the switch off.
void TabStripItem::updateMute() {
    updatingMute_ = true;
    auto* badges = WebsiteBadges::find(*tab_);
    muteSwitch_.set_active(badges && badges->badgeMuted.get());
    updatingMute_ = false;
}

// With showWebsiteBadges off the value is 0, whatever the tab's own counts are.
void TabStripItem::updateBadge() {
    badge_.setValue(browser_.session.showWebsiteBadges.get() ? WebsiteBadges::visibleBadge(*tab_) : 0);
}

void TabStripItem::updateKeepActive() { keepActive_.set_visible(tab_->keepWebRTCActive.get()); }

// The first match wins: favicon with siteIcons on, agent, loaded web view, logo. An agent tab with
// a favicon thus shows the site icon with the agent mark, and falls back to the agent symbol when
// siteIcons is off.
void TabStripItem::updateIcon() {
    const auto& favicon = tab_->favicon.get();
    bool site = favicon && browser_.options().siteIcons;
    Icon next = site ? Icon::siteIcon : tab_->agent ? Icon::agentSymbol : tab_->web.get() ? Icon::globe : Icon::logoMark;
    if (site) {
        // The backing only where a dark icon would vanish: on the dark strip.
        bool backing = favicon->needsContrast && adw_style_manager_get_dark(adw_style_manager_get_default());
        if (next != icon_ || !siteIcon_) {
            while (Gtk::Widget* child = iconFrame_.get_first_child()) iconFrame_.remove(*child);
            // The frame holds the managed icon and siteIcon_ only points at it. It is reused while
            // the kind stays siteIcon, so a new favicon just replaces the image below.
            siteIcon_ = Gtk::make_managed<SiteIcon>(iconSide);
            iconFrame_.append(*siteIcon_);
        }
        icon_ = next;
        siteIcon_->setImage(favicon->image);
        siteIcon_->setBacking(backing);
        siteIcon_->setAgentMark(tab_->agent);
        return;
    }
    // The child check matters on the first call: icon_ starts as logoMark, so a tab with neither
    // page nor favicon already matches although the frame is still empty.
    if (next == icon_ && iconFrame_.get_first_child()) return;
    icon_ = next;
    // Cleared before the loop removes the old icon, so that siteIcon() does not hand out a
    // dangling pointer.
    siteIcon_ = nullptr;
    while (Gtk::Widget* child = iconFrame_.get_first_child()) iconFrame_.remove(*child);
    Gtk::Widget* shown = nullptr;
    if (icon_ == Icon::logoMark) {
        shown = Gtk::make_managed<BrenloMark>();
    } else {
        auto* image = Gtk::make_managed<Gtk::Image>();
        image->set_from_icon_name(symbols::iconName(icon_ == Icon::agentSymbol ? agentSymbol : globeSymbol));
        image->set_pixel_size(iconSide);
        image->add_css_class(icon_ == Icon::agentSymbol ? "agent-symbol" : "dim-label");
        shown = image;
    }
    shown->set_size_request(iconSide, iconSide);
    iconFrame_.append(*shown);
}

void TabStripItem::updateActions() {
    if (auto move = std::dynamic_pointer_cast<Gio::SimpleAction>(actions_->lookup_action(moveAction)))
        move->set_enabled(browser_.canMove(tab_));
}

// The switch items have an empty action and only reserve a slot; openMenu() supplies their
// widgets. The other items work through the action group.
Glib::RefPtr<Gio::MenuModel> TabStripItem::menu() {
    updateActions();
    auto items = Gio::Menu::create();
    if (!tab_->agent && browser_.session.showWebsiteBadges.get()) {
        auto mute = Gio::MenuItem::create(muteBadgesTitle, "");
        mute->set_attribute_value("custom", Glib::Variant<Glib::ustring>::create(muteSlot));
        items->append_item(mute);
    }
    auto stream = Gio::MenuItem::create(StreamToggle::label, "");
    stream->set_attribute_value("custom", Glib::Variant<Glib::ustring>::create(streamToggleSlot));
    items->append_item(stream);
    items->append(moveTitle, std::string("tab.") + moveAction);
    items->append(closeTitle, std::string("tab.") + closeAction);
    auto model = Gio::Menu::create();
    model->append_section(items);
    return model;
}

void TabStripItem::openMenu(double x, double y) {
    // A new model does not release the switch from the last one.
    if (stream_.get_parent()) popover_.remove_child(stream_);
    if (muteRow_.get_parent()) popover_.remove_child(muteRow_);
    // The order counts: a widget can have only one parent, so both switches are freed first, and
    // add_child looks for its slot in the model already set.
    popover_.set_menu_model(menu());
    popover_.add_child(stream_, streamToggleSlot);
    // The condition has to stay the same as the one in menu(), which creates the slot.
    if (!tab_->agent && browser_.session.showWebsiteBadges.get()) popover_.add_child(muteRow_, muteSlot);
    // The popover needs a rectangle in whole pixels, so the point is truncated to a 1 × 1 one: x =
    // 12.7 gives 12.
    Gdk::Rectangle at(static_cast<int>(x), static_cast<int>(y), 1, 1);
    popover_.set_pointing_to(at);
    popover_.popup();
}

}  // namespace brenlo
