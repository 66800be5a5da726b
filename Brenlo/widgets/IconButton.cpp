/*
 * Builds a flat square button around one symbol and runs a stored action when clicked. The
 * constructor uses the same setters as later changes, so tooltip and accessible name start out in
 * step.
 */
#include "Brenlo/widgets/IconButton.h"

#include <cmath>

#include "Brenlo/widgets/Symbols.h"

namespace brenlo {

IconButton::IconButton(std::string_view symbol, std::string help, double size, double side,
                       std::function<void()> action)
    : action_(std::move(action)) {
    add_css_class("flat");
    add_css_class("icon-button");
    set_focus_on_click(false);
    set_valign(Gtk::Align::CENTER);
    set_halign(Gtk::Align::CENTER);
    int square = static_cast<int>(std::lround(side));
    set_size_request(square, square);
    image_.set_pixel_size(static_cast<int>(std::lround(size)));
    image_.set_halign(Gtk::Align::CENTER);
    image_.set_valign(Gtk::Align::CENTER);
    set_child(image_);
    setSymbol(symbol);
    setHelp(std::move(help));
    signal_clicked().connect([this] {
        // An empty function is allowed; the click then does nothing.
        if (action_) action_();
    });
}

void IconButton::setSymbol(std::string_view symbol) {
    // The second test lets the first call through even for an empty name.
    if (symbol == symbol_ && !symbol_.empty()) return;
    symbol_ = std::string(symbol);
    image_.set_from_icon_name(symbols::iconName(symbol_));
}

void IconButton::setHelp(std::string help) {
    if (help == help_) return;
    help_ = std::move(help);
    set_tooltip_text(help_);
    // A symbol says nothing to a screen reader; the tooltip's words name the button.
    if (!ownLabel_) {
        // Only the words before the first double space are read out: "Reload  Ctrl+R" gives
        // "Reload". Without one, the whole text is used.
        std::string words = help_.substr(0, help_.find("  "));
        gtk_accessible_update_property(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, words.c_str(), -1);
    }
}

void IconButton::setAccessibleLabel(const std::string& label) {
    // From now on `setHelp()` changes only the tooltip.
    ownLabel_ = true;
    gtk_accessible_update_property(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, label.c_str(), -1);
}

bool IconButton::hover() const { return (get_state_flags() & Gtk::StateFlags::PRELIGHT) == Gtk::StateFlags::PRELIGHT; }

}  // namespace brenlo
