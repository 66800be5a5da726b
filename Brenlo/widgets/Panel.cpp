#include "Brenlo/widgets/Panel.h"

#include <gtkmm/box.h>

#include "Brenlo/widgets/Symbols.h"

namespace brenlo::panel {

Gtk::Label* label(const std::string& text, std::initializer_list<const char*> classes) {
    auto* label = Gtk::make_managed<Gtk::Label>(text);
    label->set_xalign(0);
    label->set_halign(Gtk::Align::START);
    for (const char* name : classes) label->add_css_class(name);
    return label;
}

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

Gtk::Image* symbol(std::string_view name) {
    auto* image = Gtk::make_managed<Gtk::Image>();
    image->set_from_icon_name(symbols::iconName(name));
    return image;
}

Gtk::Widget* spacer() {
    auto* box = Gtk::make_managed<Gtk::Box>();
    box->set_hexpand(true);
    return box;
}

}  // namespace brenlo::panel
