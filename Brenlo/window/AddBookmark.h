#pragma once

// The sheet content that adds a bookmark from a name and a website address. A bare host name
// means its https address. Adding puts the bookmark at the front of the list, in place of any
// bookmark of the same address.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>

namespace brenlo {

class Browser;

class AddBookmark : public Gtk::Box {
public:
    static constexpr const char* title = "Add Bookmark";
    static constexpr const char* namePrompt = "Name";
    static constexpr const char* urlPrompt = "Website address";
    static constexpr const char* cancelLabel = "Cancel";
    static constexpr const char* addLabel = "Add";
    static constexpr int width = 340;

    // `dismiss` closes the sheet.
    AddBookmark(std::shared_ptr<Browser> browser, std::function<void()> dismiss);

    // The address the bookmark would get; none while the address is not usable.
    static std::optional<std::string> destination(const std::string& url);

    Gtk::Entry& nameField() { return name_; }
    Gtk::Entry& urlField() { return url_; }
    Gtk::Button& addButton() { return addButton_; }
    Gtk::Button& cancelButton() { return cancelButton_; }

    // What "Add" does; nothing while the address is not usable.
    void add();

private:
    void update();

    std::shared_ptr<Browser> browser_;
    std::function<void()> dismiss_;
    Gtk::Label title_;
    Gtk::Entry name_;
    Gtk::Entry url_;
    Gtk::Box buttons_{Gtk::Orientation::HORIZONTAL, 8};
    Gtk::Button cancelButton_;
    Gtk::Button addButton_;
};

}  // namespace brenlo
