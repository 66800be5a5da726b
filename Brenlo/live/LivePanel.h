#pragma once

// The Live side panel of a window, working on the window's LiveCall.

#include <gtkmm/box.h>

namespace brenlo {

class LivePanel : public Gtk::Box {
public:
    LivePanel();
};

}  // namespace brenlo
