#pragma once

// A sheet of a browser window: a modal window transient for it that shows one view. However the
// user dismisses it (its close button, Escape), the owner hears of it and decides; the sheet
// itself stays until its owner destroys it.

#include <functional>
#include <memory>

#include <gtkmm/window.h>

namespace brenlo {

class SheetWindow : public Gtk::Window {
public:
    SheetWindow(Gtk::Window& parent, std::unique_ptr<Gtk::Widget> content, std::function<void()> dismissed);
    ~SheetWindow() override;
    SheetWindow(const SheetWindow&) = delete;
    SheetWindow& operator=(const SheetWindow&) = delete;

    Gtk::Widget& content() { return *content_; }

private:
    std::unique_ptr<Gtk::Widget> content_;
    std::function<void()> dismissed_;
};

}  // namespace brenlo
