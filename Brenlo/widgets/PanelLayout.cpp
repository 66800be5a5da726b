#include "Brenlo/widgets/PanelLayout.h"

#include <gtkmm/box.h>

namespace brenlo::panelLayout {

void wrap(Gtk::Label& label) {
    label.set_wrap(true);
    label.set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    label.set_xalign(0);
    label.set_halign(Gtk::Align::FILL);
    label.set_hexpand(true);
    // Its natural width is the text on one line; asking for little lets the panel keep its own
    // width, and the label takes the whole width it is given.
    label.set_max_width_chars(1);
}

Gtk::Widget* spacer() {
    auto* box = Gtk::make_managed<Gtk::Box>();
    box->set_hexpand(true);
    return box;
}

}  // namespace brenlo::panelLayout
