#include "Brenlo/window/TabStripItem.h"

#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/window/BrenloMark.h"
#include "Brenlo/window/Symbols.h"

namespace brenlo {

namespace {

constexpr int iconSide = 16;
constexpr int closeSymbolSize = 10;
constexpr int closeSide = 20;

const char* const agentSymbol = "point.3.connected.trianglepath.dotted";
const char* const globeSymbol = "globe";
const char* const keepActiveSymbol = "waveform";

}  // namespace

TabStripItem::TabStripItem(Browser& browser, std::shared_ptr<Tab> tab)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 8),
      browser_(browser),
      tab_(std::move(tab)),
      label_(Gtk::Orientation::HORIZONTAL, 8),
      close_("xmark", closeHelp, closeSymbolSize, closeSide, [this] { browser_.close(tab_, true); }),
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
    space_.set_hexpand(true);
    label_.append(iconFrame_);
    label_.append(keepActive_);
    label_.append(title_);
    label_.append(space_);

    button_.add_css_class("flat");
    button_.add_css_class("tab-button");
    button_.set_focus_on_click(false);
    button_.set_hexpand(true);
    button_.set_valign(Gtk::Align::FILL);
    button_.set_child(label_);
    button_.signal_clicked().connect([this] { browser_.setCurrent(tab_); });
    append(button_);
    close_.add_css_class("tab-close");
    append(close_);

    auto toggle = [this](const char* name, Observable<bool> Tab::*field) {
        auto action = Gio::SimpleAction::create_bool(name, false);
        action->signal_activate().connect(
            [this, field](const Glib::VariantBase&) { (tab_.get()->*field).set(!(tab_.get()->*field).get()); });
        actions_->add_action(action);
    };
    toggle(muteBadgesAction, &Tab::badgeMuted);
    toggle(keepActiveAction, &Tab::keepWebRTCActive);
    actions_->add_action(moveAction, [this] {
        if (browser_.canMove(tab_)) browser_.session.moveToWindow(tab_);
    });
    actions_->add_action(closeAction, [this] { browser_.close(tab_, true); });
    insert_action_group("tab", actions_);

    popover_.set_parent(*this);
    popover_.set_has_arrow(false);
    secondaryClick_ = Gtk::GestureClick::create();
    secondaryClick_->set_button(GDK_BUTTON_SECONDARY);
    secondaryClick_->signal_pressed().connect([this](int, double x, double y) {
        secondaryClick_->set_state(Gtk::EventSequenceState::CLAIMED);
        openMenu(x, y);
    });
    add_controller(secondaryClick_);

    connections_.push_back(tab_->title.observe([this] { updateTitle(); }));
    connections_.push_back(tab_->web.observe([this] {
        updateIcon();
        updateActions();
    }));
    connections_.push_back(tab_->keepWebRTCActive.observe([this] {
        updateKeepActive();
        updateActions();
    }));
    connections_.push_back(tab_->badgeMuted.observe([this] { updateActions(); }));
    updateTitle();
    updateKeepActive();
    refresh();
}

TabStripItem::~TabStripItem() {
    for (auto& connection : connections_) connection.disconnect();
    popover_.unparent();
}

void TabStripItem::setCurrent(bool current) {
    if (current)
        add_css_class("current");
    else
        remove_css_class("current");
}

void TabStripItem::refresh() {
    updateIcon();
    updateActions();
}

void TabStripItem::updateTitle() {
    title_.set_text(tab_->title.get());
    button_.set_tooltip_text(tab_->title.get());
}

void TabStripItem::updateKeepActive() { keepActive_.set_visible(tab_->keepWebRTCActive.get()); }

void TabStripItem::updateIcon() {
    Icon next = tab_->agent ? Icon::agentSymbol : tab_->web.get() ? Icon::globe : Icon::logoMark;
    if (next == icon_ && iconFrame_.get_first_child()) return;
    icon_ = next;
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
    auto set = [this](const char* name, std::optional<bool> state, bool enabled) {
        auto action = std::dynamic_pointer_cast<Gio::SimpleAction>(actions_->lookup_action(name));
        if (!action) return;
        if (state) action->set_state(Glib::Variant<bool>::create(*state));
        action->set_enabled(enabled);
    };
    set(muteBadgesAction, tab_->badgeMuted.get(), true);
    set(keepActiveAction, tab_->keepWebRTCActive.get(), bool(tab_->web.get()));
    set(moveAction, std::nullopt, browser_.canMove(tab_));
    set(closeAction, std::nullopt, true);
}

Glib::RefPtr<Gio::MenuModel> TabStripItem::menu() {
    updateActions();
    auto items = Gio::Menu::create();
    if (!tab_->agent && browser_.session.showWebsiteBadges.get())
        items->append(muteBadgesTitle, std::string("tab.") + muteBadgesAction);
    items->append(keepActiveTitle, std::string("tab.") + keepActiveAction);
    items->append(moveTitle, std::string("tab.") + moveAction);
    items->append(closeTitle, std::string("tab.") + closeAction);
    auto model = Gio::Menu::create();
    model->append_section(items);
    return model;
}

void TabStripItem::openMenu(double x, double y) {
    popover_.set_menu_model(menu());
    Gdk::Rectangle at(static_cast<int>(x), static_cast<int>(y), 1, 1);
    popover_.set_pointing_to(at);
    popover_.popup();
}

}  // namespace brenlo
