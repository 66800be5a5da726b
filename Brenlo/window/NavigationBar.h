#pragma once

// The row under the tab strip of every browser window: back, forward and stop-or-reload, the
// address area (agent capsule, scheme icon, the address field, the password-manager, passkey
// and bookmark buttons), the Bookmarks menu and the More menu. It shows the window's current
// tab and keeps no state but the address field's text and whether it is being edited.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <giomm/menu.h>
#include <giomm/simpleactiongroup.h>
#include <gtkmm/box.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/popovermenu.h>

#include "Brenlo/platform/Subscriptions.h"
#include "Brenlo/widgets/IconButton.h"
#include "Brenlo/window/SiteField.h"
#include "Brenlo/window/StreamToggle.h"

namespace brenlo {

class Browser;
class Tab;

class NavigationBar : public Gtk::Box {
public:
    static constexpr const char* prompt = "Search or enter website address";
    static constexpr const char* agentLabel = "Agent";
    static constexpr const char* pausedLabel = "Paused";
    static constexpr const char* backHelp = "Back";
    static constexpr const char* forwardHelp = "Forward";
    static constexpr const char* reloadHelp = "Stop or Reload";
    static constexpr const char* lockwynHelp = "Lockwyn";
    static constexpr const char* passkeyHelp = "Passkey access";
    static constexpr const char* passkeyUnavailableHelp = "Passkeys unavailable in this build · Sign-in options";
    static constexpr const char* passkeyLabel = "Passkeys";
    static constexpr const char* bookmarkHelp = "Toggle Bookmark";
    static constexpr const char* bookmarksHelp = "Bookmarks";
    static constexpr const char* noBookmarks = "No bookmarks";
    static constexpr const char* moreHelp = "More";

    // The More menu's items.
    static constexpr const char* newWindowItem = "New Window";
    static constexpr const char* newTabItem = "New Tab";
    static constexpr const char* homeItem = "Home";
    static constexpr const char* findItem = "Find on Page";
    static constexpr const char* passkeysItem = "Passkeys…";
    static constexpr const char* liveItem = "ROR-Odad 1.2";
    static constexpr const char* agentsItem = "Show Agents";
    static constexpr const char* copyAddressItem = "Copy Address";
    static constexpr const char* aboutItem = "About Brenlo";
    // The application menu's own items, which this desktop never shows elsewhere.
    static constexpr const char* checkForUpdatesItem = "Check for Updates…";
    static constexpr const char* quitItem = "Quit";

    // Shows `browser`'s current tab and follows it when another tab becomes current.
    explicit NavigationBar(std::shared_ptr<Browser> browser);
    ~NavigationBar() override;
    NavigationBar(const NavigationBar&) = delete;
    NavigationBar& operator=(const NavigationBar&) = delete;

    const std::shared_ptr<Tab>& tab() const { return tab_; }

    // The address shown while the field is not being edited.
    std::string displayAddress() const;
    // The text in the address field, and whether it is being edited.
    std::string address() const { return field_.text(); }
    bool editing() { return field_.focused().get(); }

    IconButton& backButton() { return back_; }
    IconButton& forwardButton() { return forward_; }
    IconButton& reloadButton() { return reload_; }
    Gtk::Box& addressArea() { return area_; }
    Gtk::Label& capsule() { return capsule_; }
    Gtk::Image& schemeIcon() { return scheme_; }
    // The symbol the scheme icon shows.
    const std::string& schemeSymbol() const { return schemeSymbol_; }
    SiteField& field() { return field_; }
    IconButton& passwordButton() { return password_; }
    IconButton& passkeyButton() { return passkey_; }
    IconButton& bookmarkButton() { return star_; }
    Gtk::MenuButton& bookmarksMenu() { return bookmarksButton_; }
    Gtk::MenuButton& moreMenu() { return moreButton_; }
    const Glib::RefPtr<Gio::Menu>& bookmarksModel() const { return bookmarksModel_; }
    const Glib::RefPtr<Gio::Menu>& moreModel() const { return moreModel_; }
    // The actions the menus' items run, under the prefix "nav".
    const Glib::RefPtr<Gio::SimpleActionGroup>& actions() const { return actions_; }
    StreamToggle& streamToggle() { return stream_; }

    // Names the real shortcuts in the tooltips again; done whenever the bar is shown.
    void refreshTooltips();

private:
    void showTab(std::shared_ptr<Tab> tab);
    void followTab();
    void updateButtons();
    void updateAddressArea();
    void updateStar();
    void updateDisplay();
    void editingChanged();
    void focusRequested();
    void submit(const std::string& text);
    void buildMoreMenu();
    void buildBookmarksMenu();
    void updateMenuActions();
    void addAction(const char* name, std::function<void()> run);
    void openBookmark(const std::string& url);

    std::shared_ptr<Browser> browser_;
    std::shared_ptr<Tab> tab_;

    IconButton back_;
    IconButton forward_;
    IconButton reload_;
    Gtk::Box area_;
    Gtk::Label capsule_;
    Gtk::Image scheme_;
    std::string schemeSymbol_;
    SiteField field_;
    IconButton password_;
    IconButton passkey_;
    IconButton star_;
    Gtk::MenuButton bookmarksButton_;
    Gtk::PopoverMenu bookmarksPopover_;
    Glib::RefPtr<Gio::Menu> bookmarksModel_;
    std::vector<std::unique_ptr<Gtk::Widget>> bookmarkRows_;
    Gtk::MenuButton moreButton_;
    Gtk::PopoverMenu morePopover_;
    Glib::RefPtr<Gio::Menu> moreModel_;
    StreamToggle stream_;
    Glib::RefPtr<Gio::SimpleActionGroup> actions_;

    bool wasEditing_ = false;
    std::optional<std::string> lastRequest_;
    Subscriptions modelConnections_;
    Subscriptions tabConnections_;
    sigc::connection selectAll_;
};

}  // namespace brenlo
