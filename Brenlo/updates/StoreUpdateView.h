#pragma once

// The update sheet, opened from a browser window and from the Settings window.

#include <gtkmm/box.h>

namespace brenlo { class StoreMonitor; }

namespace brenlo {

class StoreUpdateView : public Gtk::Box {
public:
    explicit StoreUpdateView(StoreMonitor& monitor);
};

}  // namespace brenlo
