#pragma once

// The widgets the side panels (Agents, Live) are laid out with, in namespace `panel`:
// leading-aligned labels, labels that wrap within the panel's width, symbols and flexible space.

#include <initializer_list>
#include <string>
#include <string_view>

#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/widget.h>

namespace brenlo::panel {

// A managed label, leading-aligned, with the given style classes.
Gtk::Label* label(const std::string& text, std::initializer_list<const char*> classes = {});
// Makes `label` wrap to as many lines as its text needs within the panel's width.
void wrap(Gtk::Label& label);
// A managed image of a symbol of the symbol table.
Gtk::Image* symbol(std::string_view name);
// Managed flexible space that takes the width left in a row.
Gtk::Widget* spacer();

}  // namespace brenlo::panel
