/*
 * Binds a switch to one tab in both directions: a user's flip is written to the tab's
 * keepWebRTCActive, and changes in the tab come back through update().
 */
#include "Brenlo/window/StreamToggle.h"

#include "Brenlo/core/Tab.h"

namespace brenlo {

StreamToggle::StreamToggle(std::shared_ptr<Tab> tab) : Gtk::Box(Gtk::Orientation::HORIZONTAL, 12) {
    add_css_class("stream-toggle");
    set_tooltip_text(help);
    label_.set_text(label);
    label_.set_hexpand(true);
    label_.set_halign(Gtk::Align::START);
    label_.set_mnemonic_widget(switch_);
    switch_.set_valign(Gtk::Align::CENTER);
    append(label_);
    append(switch_);
    switch_.property_active().signal_changed().connect([this] {
        if (!updating_ && tab_) tab_->keepWebRTCActive = switch_.get_active();
    });
    setTab(std::move(tab));
}

StreamToggle::~StreamToggle() {
    keepChanged_.disconnect();
    webChanged_.disconnect();
}

// The old tab's observers go first, so that it can no longer move the switch. A null tab leaves
// the switch off and insensitive.
void StreamToggle::setTab(std::shared_ptr<Tab> tab) {
    keepChanged_.disconnect();
    webChanged_.disconnect();
    tab_ = std::move(tab);
    if (tab_) {
        keepChanged_ = tab_->keepWebRTCActive.observe([this] { update(); });
        webChanged_ = tab_->web.observe([this] { update(); });
    }
    update();
}

void StreamToggle::update() {
    // set_active signals the change before it returns; the flag keeps that from being written back
    // to the tab.
    updating_ = true;
    switch_.set_active(tab_ && tab_->keepWebRTCActive.get());
    updating_ = false;
    // Only a page can be kept running.
    set_sensitive(tab_ && tab_->web.get());
}

}  // namespace brenlo
