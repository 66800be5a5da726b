#pragma once

// The small layout pieces the side panels share: labels that wrap within the panel's own width,
// and the flexible space that pushes the rest of a row to its far end.

#include <gtkmm/label.h>
#include <gtkmm/widget.h>

namespace brenlo::panelLayout {

// Makes `label` wrap to as many lines as its text needs within the width it is given, aligned to
// the leading edge, without ever asking the panel for more width.
void wrap(Gtk::Label& label);

// An empty widget that takes the free width of its row (owned by the row it is appended to).
Gtk::Widget* spacer();

}  // namespace brenlo::panelLayout
