#pragma once

// The Live settings, shown as the whole content of the Settings window's Live tab.

#include <gtkmm/box.h>

namespace brenlo {

class LiveSettings : public Gtk::Box {
public:
    LiveSettings();
};

}  // namespace brenlo
