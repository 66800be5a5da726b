#pragma once

// The passkey-access sheet, shown while the window's showPasskeys is on.

#include <gtkmm/box.h>

namespace brenlo {

class PasskeySettings : public Gtk::Box {
public:
    PasskeySettings();
};

}  // namespace brenlo
