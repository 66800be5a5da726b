#pragma once

// The password sheet of a window, bound to its LockwynController.

#include <gtkmm/box.h>

namespace brenlo { class LockwynController; }

namespace brenlo {

class LockwynSheet : public Gtk::Box {
public:
    explicit LockwynSheet(LockwynController& controller);
};

}  // namespace brenlo
