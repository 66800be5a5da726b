/*
 * Gives plain GTK boxes and toggle buttons the radio group and radio roles, and mirrors a button's
 * active state into the checked state that assistive technologies read.
 */
#include "Brenlo/widgets/SegmentedChoice.h"

#include <gtk/gtk.h>

namespace brenlo::segmentedChoice {

void group(Gtk::Box& group, const std::string& name) {
    // A role is GTK's to set only before assistive technologies first met the widget.
    g_object_set(group.gobj(), "accessible-role", GTK_ACCESSIBLE_ROLE_RADIO_GROUP, nullptr);
    gtk_accessible_update_property(GTK_ACCESSIBLE(group.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, name.c_str(), -1);
}

void choice(Gtk::ToggleButton& button) {
    g_object_set(button.gobj(), "accessible-role", GTK_ACCESSIBLE_ROLE_RADIO, nullptr);
    auto follow = [&button] {
        gtk_accessible_update_state(GTK_ACCESSIBLE(button.gobj()), GTK_ACCESSIBLE_STATE_CHECKED,
                                    button.get_active() ? GTK_ACCESSIBLE_TRISTATE_TRUE : GTK_ACCESSIBLE_TRISTATE_FALSE,
                                    -1);
    };
    button.signal_toggled().connect(follow);
    // The toggled signal fires only on a later change, so the state the button has now is reported
    // once by hand.
    follow();
}

}  // namespace brenlo::segmentedChoice
