#pragma once

// One tab in the tab strip: its icon, the keep-active mark, its title and a close button on a
// rounded background while it is the current tab. Clicking selects the tab; its context menu
// mutes the tab's badges, keeps its page active, moves it to a new window or closes it. A click
// or menu item may remove the item from its strip, so the strip keeps a removed item alive
// until the main loop turns.

#include <memory>

#include <giomm/menu.h>
#include <giomm/simpleactiongroup.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/popovermenu.h>
#include <gtkmm/switch.h>

#include "Brenlo/platform/Subscriptions.h"
#include "Brenlo/window/TabBadge.h"
#include "Brenlo/widgets/IconButton.h"
#include "Brenlo/window/SiteIcon.h"
#include "Brenlo/window/StreamToggle.h"

namespace brenlo {

class Browser;
class Tab;

class TabStripItem : public Gtk::Box {
public:
    static constexpr const char* closeHelp = "Close Tab";
    static constexpr const char* keepActiveHelp = "Keep WebRTC Active is on for this tab";
    static constexpr const char* muteBadgesTitle = "Mute Badges for This Tab";
    static constexpr const char* moveTitle = "Move Tab to New Window";
    static constexpr const char* closeTitle = "Close Tab";

    // The context menu's actions, in the item's "tab" action group.
    static constexpr const char* moveAction = "move";
    static constexpr const char* closeAction = "close";

    // What the 16 × 16 icon shows.
    enum class Icon { siteIcon, agentSymbol, globe, logoMark };

    TabStripItem(Browser& browser, std::shared_ptr<Tab> tab);
    ~TabStripItem() override;

    const std::shared_ptr<Tab>& tab() const { return tab_; }

    void setCurrent(bool current);
    // Redraws what depends on the options, the badge switch or the colour scheme.
    void refresh();

    Icon icon() const { return icon_; }
    // The site icon shown, while `icon()` is `siteIcon`.
    SiteIcon* siteIcon() const { return siteIcon_; }
    Gtk::Button& button() { return button_; }
    Gtk::Label& title() { return title_; }
    Gtk::Image& keepActiveMark() { return keepActive_; }
    IconButton& closeButton() { return close_; }
    // The context menu's Keep WebRTC Active switch.
    StreamToggle& streamToggle() { return stream_; }
    // The context menu's Mute Badges for This Tab switch.
    Gtk::Switch& muteSwitch() { return muteSwitch_; }

    // The context menu as it opens now, its actions brought up to date.
    Glib::RefPtr<Gio::MenuModel> menu();
    Glib::RefPtr<Gio::SimpleActionGroup> actions() { return actions_; }
    // Opens the context menu pointing at (x, y) of the item.
    void openMenu(double x, double y);

private:
    void updateTitle();
    void updateIcon();
    void updateKeepActive();
    // The badge follows the tab's counts and the website-badges switch.
    void updateBadge();
    void updateActions();
    void updateMute();

    Browser& browser_;
    std::shared_ptr<Tab> tab_;
    Icon icon_ = Icon::logoMark;
    SiteIcon* siteIcon_ = nullptr;

    Gtk::Button button_;
    Gtk::Box label_;
    Gtk::Box iconFrame_;
    Gtk::Image keepActive_;
    Gtk::Label title_;
    TabBadge badge_;
    Gtk::Box space_;
    IconButton close_;
    StreamToggle stream_;
    Gtk::Box muteRow_;
    Gtk::Label muteLabel_;
    Gtk::Switch muteSwitch_;

    Glib::RefPtr<Gio::SimpleActionGroup> actions_;
    Glib::RefPtr<Gtk::GestureClick> secondaryClick_;
    Gtk::PopoverMenu popover_;
    Subscriptions connections_;
    bool updatingMute_ = false;
};

}  // namespace brenlo
