#pragma once

// The small symbol button of the window chrome, the Agents panel, the message composer and the
// Live panel: one symbol centred in a square that is clickable as a whole, no border, and a
// rounded highlight while the pointer is over it.

#include <functional>
#include <string>
#include <string_view>

#include <gtkmm/button.h>
#include <gtkmm/image.h>

namespace brenlo {

class IconButton : public Gtk::Button {
public:
    // `symbol` is a name of the symbol table, `help` the tooltip, `size` the symbol's size and
    // `side` the square's side, both in pixels.
    IconButton(std::string_view symbol, std::string help, double size, double side, std::function<void()> action);

    const std::string& symbol() const { return symbol_; }
    void setSymbol(std::string_view symbol);

    const std::string& help() const { return help_; }
    void setHelp(std::string help);

    // The name assistive technologies read; without one, the tooltip's words (the text before
    // the two blanks that lead to a shortcut) are the name.
    void setAccessibleLabel(const std::string& label);

    // The pointer is over the button.
    bool hover() const;

    // What a click does; replaces the one given at construction.
    void setAction(std::function<void()> action) { action_ = std::move(action); }

private:
    std::string symbol_;
    std::string help_;
    std::function<void()> action_;
    Gtk::Image image_;
    bool ownLabel_ = false;
};

}  // namespace brenlo
