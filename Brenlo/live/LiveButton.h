#pragma once

// The top bar's Live button; pressing it toggles the window's Live panel.

#include <gtkmm/box.h>

namespace brenlo {

class LiveButton : public Gtk::Box {
public:
    explicit LiveButton(int height);
};

}  // namespace brenlo
