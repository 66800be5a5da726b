#pragma once

// Types and clicks as a user at the keyboard and mouse would: the events go through the X
// server (the XTest extension of Xvfb) to GTK, so they pass through its whole event path, key
// controllers, gestures and input method included. Needs GTK's X11 backend.

#include <string>

#include <gtkmm.h>

namespace brenlo::testing {

// Starts an X server of this test process's own (Xvfb) and points DISPLAY at it, so that no
// window of a test running beside this one takes the keyboard focus. Call it before GTK starts;
// the server ends with the process. False when it could not be started.
bool usePrivateDisplay();
// Whether events can be sent (an X display with the XTest extension).
bool userInputAvailable();
// Presses and releases one key, given as an X keysym (GDK_KEY_* values are the same).
bool pressKey(unsigned keysym);
// Presses a GTK accelerator ("<Control>t", "<Alt>Left", "F5"): its modifiers held around the key.
bool pressAccelerator(const std::string& accelerator);
// Types printable ASCII text, with Shift where a character needs it.
bool typeText(const std::string& text);
// Moves the pointer to the point (x, y) of `widget` and clicks the primary button there.
bool click(Gtk::Widget& widget, double x, double y);

}  // namespace brenlo::testing
