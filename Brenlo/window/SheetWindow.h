#pragma once

// A sheet of a browser window: a modal window transient for it that shows one view under a title
// of its own. However the user dismisses it (its close button, Escape), the owner hears of it and
// decides; the sheet itself stays until its owner destroys it.

#include <functional>
#include <memory>
#include <string>

#include <gtkmm/window.h>

namespace brenlo {

class SheetWindow : public Gtk::Window {
public:
    // Without a `title` of its own the sheet takes its parent's: a window list or a screen reader
    // never meets a window named by the application's id.
    SheetWindow(Gtk::Window& parent, std::unique_ptr<Gtk::Widget> content, std::function<void()> dismissed,
                const std::string& title = {});
    ~SheetWindow() override;
    SheetWindow(const SheetWindow&) = delete;
    SheetWindow& operator=(const SheetWindow&) = delete;

    Gtk::Widget& content() { return *content_; }

private:
    std::unique_ptr<Gtk::Widget> content_;
    std::function<void()> dismissed_;
};

}  // namespace brenlo
