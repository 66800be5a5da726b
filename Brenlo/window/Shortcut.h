#pragma once

// One tile of the start page: an icon on a white rounded box that lifts under the pointer, and
// a caption below. A tile with a bookmark opens it and offers "Open in New Tab" and "Remove
// Bookmark" on a right-click; the tile without one is the Add tile.

#include <memory>
#include <optional>

#include <giomm/simpleactiongroup.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/label.h>
#include <gtkmm/popovermenu.h>

#include "Brenlo/core/Bookmark.h"

namespace brenlo {

class Browser;

class Shortcut : public Gtk::Button {
public:
    static constexpr const char* addCaption = "Add";
    static constexpr const char* openInNewTabTitle = "Open in New Tab";
    static constexpr const char* removeTitle = "Remove Bookmark";
    static constexpr const char* gitHubResource = "/app/brenlo/Brenlo/GitHub.png";
    static constexpr int width = 85;

    // `item` none is the Add tile, whose click runs `add`.
    Shortcut(std::shared_ptr<Browser> browser, std::optional<Bookmark> item, std::function<void()> add = {});
    ~Shortcut() override;

    const std::optional<Bookmark>& item() const { return item_; }
    // What the icon box shows: "symbol:<name>", "image", "gitHub", or "text:<text>".
    const std::string& iconKind() const { return iconKind_; }

    void openInNewTab();
    void remove();
    // Lets go of the context menu; called before the tile leaves its row.
    void detachMenu();

private:
    void buildIcon(Gtk::Box& box);

    std::shared_ptr<Browser> browser_;
    std::optional<Bookmark> item_;
    std::string iconKind_;
    Gtk::Box content_{Gtk::Orientation::VERTICAL, 9};
    Gtk::Box iconBox_;
    Gtk::Label caption_;
    Glib::RefPtr<Gio::SimpleActionGroup> actions_;
    Glib::RefPtr<Gtk::GestureClick> secondaryClick_;
    Gtk::PopoverMenu popover_;
    bool menuAttached_ = false;
};

}  // namespace brenlo
