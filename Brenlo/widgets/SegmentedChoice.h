#pragma once

// A row of linked toggle buttons of which one is chosen (the appearance, a call's timing, a
// settings pane) as assistive technologies should meet it: each button a choice of the group
// named `name`, the chosen one checked, so that a screen reader says which it is.

#include <string>

#include <gtkmm/box.h>
#include <gtkmm/togglebutton.h>

namespace brenlo::segmentedChoice {

// Marks `group` (the box holding the buttons) as one choice named `name`; call it before the
// box is shown.
void group(Gtk::Box& group, const std::string& name);
// Marks `button` as one of the choices and keeps its checked state with its own; call it right
// after making the button, before it is shown.
void choice(Gtk::ToggleButton& button);

}  // namespace brenlo::segmentedChoice
