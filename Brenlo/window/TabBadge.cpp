/*
 * Keeps a dot and a count label side by side and lets the sign of one value decide which is seen:
 * negative for the dot, positive for the count, zero for neither. Every change goes through
 * setValue, which also renews the text read to assistive technology.
 */
#include "Brenlo/window/TabBadge.h"

#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

#include "Brenlo/core/WebsiteBadges.h"

namespace brenlo {

namespace {

// sRGB (0.82, 0.105, 0.17) for the capsule; the theme's red for the dot.
constexpr const char* badgeCSS =
    ".tab-badge-dot { background-color: @error_color; border-radius: 50%; min-width: 9px; min-height: 9px; }"
    ".tab-badge-count { background-color: rgb(209, 27, 43); color: white; border-radius: 999px;"
    " font-size: 10px; font-weight: bold; font-feature-settings: \"tnum\"; padding: 0 4px;"
    " min-width: 9px; min-height: 17px; }";

// The static's initializer runs for the first badge only, so the provider is added once per
// process, to the default display.
void style() {
    static bool done = [] {
        auto provider = Gtk::CssProvider::create();
        provider->load_from_data(badgeCSS);
        Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), provider,
                                                    GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        return true;
    }();
    (void)done;
}

}  // namespace

TabBadge::TabBadge() {
    style();
    set_name("tab-badge");
    set_halign(Gtk::Align::CENTER);
    set_valign(Gtk::Align::CENTER);
    set_hexpand(false);
    set_vexpand(false);
    dot_.add_css_class("tab-badge-dot");
    dot_.set_size_request(dotSize, dotSize);
    dot_.set_valign(Gtk::Align::CENTER);
    count_.add_css_class("tab-badge-count");
    // The request is only a minimum, so a longer text widens the capsule while its height stays.
    count_.set_size_request(minimumSize, minimumSize);
    count_.set_valign(Gtk::Align::CENTER);
    count_.set_justify(Gtk::Justification::CENTER);
    append(dot_);
    append(count_);
    // Starts hidden, with both children and the accessible text in step with value_.
    setValue(0);
}

void TabBadge::setValue(int value) {
    value_ = value;
    set_visible(value != 0);
    dot_.set_visible(value < 0);
    count_.set_visible(value > 0);
    std::string text = WebsiteBadges::label(value);
    count_.set_text(text);
    accessible_ = value < 0 ? std::string(dotAccessibleLabel) : text + countSuffix;
    // The C call takes variable arguments, so it needs a plain char pointer, and -1 ends the list.
    gtk_accessible_update_property(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, accessible_.c_str(), -1);
}

}  // namespace brenlo
