/*
 * Builds the rows of a preferences page, pairing libadwaita containers with gtkmm controls. A
 * builder makes a managed control, puts it into a group and returns it, so the widget tree owns
 * the control and the caller only borrows it. Switches and pickers are bound to a model by two
 * callbacks and a signal: `read` supplies the value shown, `write` takes the user's change, and
 * `changed` makes the control read again. The connections to those outside signals collect in
 * `connections_` until the destructor. The confirmation functions are static and use none of this
 * state.
 */
#include "Brenlo/window/settings/SettingsRows.h"

#include <gtkmm/stringlist.h>

namespace brenlo {

SettingsRows::SettingsRows() : page_(adw_preferences_page_new()) {}

SettingsRows::~SettingsRows() {
    // The kept handlers hold bare pointers to controls, while the signals belong to models that
    // may live longer than the rows. Left connected, the next change of a model would reach a
    // destroyed widget.
    for (auto& connection : connections_) connection.disconnect();
}

GtkWidget* SettingsRows::group(const char* header) {
    GtkWidget* group = adw_preferences_group_new();
    if (header) adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(group), header);
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page_), ADW_PREFERENCES_GROUP(group));
    return group;
}

Gtk::Label& SettingsRows::footer(GtkWidget* group, const std::string& text) {
    Gtk::Label& label = note(group, text);
    label.add_css_class("caption");
    return label;
}

Gtk::Label& SettingsRows::note(GtkWidget* group, const std::string& text) {
    auto* label = Gtk::make_managed<Gtk::Label>(text);
    label->set_wrap(true);
    label->set_xalign(0);
    label->set_margin_top(6);
    label->add_css_class("dim-label");
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), GTK_WIDGET(label->gobj()));
    return *label;
}

Gtk::Label& SettingsRows::value(GtkWidget* group, const char* title, const std::string& text) {
    auto* label = Gtk::make_managed<Gtk::Label>(text);
    label->add_css_class("dim-label");
    row(group, title, *label);
    return *label;
}

GtkWidget* SettingsRows::row(GtkWidget* group, const char* title, Gtk::Widget& control) {
    GtkWidget* row = adw_action_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title);
    // Centred, the control keeps its own height instead of stretching to that of the row.
    control.set_valign(Gtk::Align::CENTER);
    adw_action_row_add_suffix(ADW_ACTION_ROW(row), GTK_WIDGET(control.gobj()));
    name(control, title);
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), row);
    return row;
}

Gtk::Switch& SettingsRows::toggle(GtkWidget* group, const char* title, std::function<bool()> read,
                                  std::function<void(bool)> write, sigc::signal<void()>& changed) {
    auto* control = Gtk::make_managed<Gtk::Switch>();
    // The first value is set before the handler below is connected, so building the row never
    // writes to the model.
    control->set_active(read());
    GtkWidget* line = row(group, title, *control);
    // A click anywhere on the row now flips the switch, not just one on the switch itself.
    adw_action_row_set_activatable_widget(ADW_ACTION_ROW(line), GTK_WIDGET(control->gobj()));
    // The row now names its switch by the row's title: a name of the switch's own would be read
    // out after it a second time.
    gtk_accessible_reset_property(GTK_ACCESSIBLE(control->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL);
    // Following the model sets the switch to the model's value, which writes nothing new.
    control->property_active().signal_changed().connect([control, read, write] {
        // Equal values mean the change came from the model, so there is nothing to write. If the
        // user turns on a switch whose model reads false, true is written; should the model refuse
        // it, `read` still gives false and the switch is set back. The notification from that step
        // ends at this check, so it causes no second write.
        if (control->get_active() == read()) return;
        write(control->get_active());
        if (control->get_active() != read()) control->set_active(read());
    });
    keep(changed.connect([control, read] { control->set_active(read()); }));
    return *control;
}

Gtk::Switch& SettingsRows::option(GtkWidget* group, const char* title, Preferences& preferences, bool Options::*field,
                                  std::function<void(bool)> after) {
    // `preferences` is captured by reference and must outlive the row. `after` runs inside the
    // write, once the option has been modified, so a change that arrives through the model's
    // signal does not call it.
    return toggle(
        group, title, [&preferences, field] { return preferences.options().*field; },
        [&preferences, field, after](bool on) {
            preferences.modify([&](Options& o) { o.*field = on; });
            if (after) after(on);
        },
        preferences.signalChanged());
}

Gtk::DropDown& SettingsRows::picker(GtkWidget* group, const char* title, const std::vector<std::string>& choices,
                                    std::function<unsigned()> read, std::function<void(unsigned)> write,
                                    sigc::signal<void()>& changed) {
    std::vector<Glib::ustring> texts(choices.begin(), choices.end());
    auto* control = Gtk::make_managed<Gtk::DropDown>(Gtk::StringList::create(texts));
    // As with a switch, the selection is set before the handler is connected, so showing the
    // model's value is not taken for a choice.
    control->set_selected(read());
    row(group, title, *control);
    // The picker's button is what the keyboard and a screen reader land on: it has the name too.
    for (GtkWidget* inner = gtk_widget_get_first_child(GTK_WIDGET(control->gobj())); inner;
         inner = gtk_widget_get_next_sibling(inner))
        if (GTK_IS_TOGGLE_BUTTON(inner))
            gtk_accessible_update_property(GTK_ACCESSIBLE(inner), GTK_ACCESSIBLE_PROPERTY_LABEL, title, -1);
    control->property_selected().signal_changed().connect([control, read, write] {
        // An empty selection has no index to store and is not written. With `read` at 0, picking
        // the third choice calls `write` with 2; a `changed` that follows then selects 2 again,
        // which alters nothing.
        if (control->get_selected() != GTK_INVALID_LIST_POSITION && control->get_selected() != read())
            write(control->get_selected());
    });
    keep(changed.connect([control, read] { control->set_selected(read()); }));
    return *control;
}

Gtk::Button& SettingsRows::button(GtkWidget* group, const char* title, std::function<void()> press) {
    auto* control = Gtk::make_managed<Gtk::Button>(title);
    control->signal_clicked().connect(std::move(press));
    GtkWidget* row = adw_preferences_row_new();
    // The button inside takes the clicks, so the row around it must not react as a second target.
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), FALSE);
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title);
    control->set_halign(Gtk::Align::START);
    control->set_margin(6);
    gtk_list_box_row_set_child(GTK_LIST_BOX_ROW(row), GTK_WIDGET(control->gobj()));
    name(*control, title);
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), row);
    return *control;
}

GtkWidget* SettingsRows::confirm(GtkWidget* parent, const std::string& title, const char* message, const char* action,
                                 std::function<void(bool)> answered) {
    // The dialog becomes transient for the window at the root of `parent`, so `parent` should
    // already be inside a window.
    auto* root = GTK_WINDOW(gtk_widget_get_root(parent));
    GtkWidget* confirmation = adw_message_dialog_new(root, title.c_str(), message);
    auto* dialog = ADW_MESSAGE_DIALOG(confirmation);
    adw_message_dialog_add_response(dialog, cancelResponse, cancelLabel);
    adw_message_dialog_add_response(dialog, confirmResponse, action);
    adw_message_dialog_set_response_appearance(dialog, confirmResponse, ADW_RESPONSE_DESTRUCTIVE);
    // Both the default and the close response are the cancelling one, so neither Enter nor Escape
    // can set off the destructive action.
    adw_message_dialog_set_default_response(dialog, cancelResponse);
    adw_message_dialog_set_close_response(dialog, cancelResponse);
    using Answer = std::function<void(bool)>;
    // A C callback cannot capture, so the function travels as a heap copy in the signal's data.
    // The destroy notifier deletes that copy when the handler goes, whether by disconnection or
    // with the dialog, so it is freed once on either path.
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](AdwMessageDialog*, const char* response, gpointer data) {
            (*static_cast<Answer*>(data))(g_strcmp0(response, confirmResponse) == 0);
        }),
        new Answer(std::move(answered)), +[](gpointer data, GClosure*) { delete static_cast<Answer*>(data); },
        GConnectFlags(0));
    gtk_window_present(GTK_WINDOW(confirmation));
    return confirmation;
}

void SettingsRows::dismiss(GtkWidget*& confirmation) {
    if (!confirmation) return;
    // The caller's pointer is cleared before the dialog is taken down, so a second call made
    // meanwhile finds null and returns.
    GtkWidget* dialog = std::exchange(confirmation, nullptr);
    g_signal_handlers_disconnect_matched(
        dialog, G_SIGNAL_MATCH_ID, g_signal_lookup("response", ADW_TYPE_MESSAGE_DIALOG), 0, nullptr, nullptr, nullptr);
    gtk_window_destroy(GTK_WINDOW(dialog));
}

void SettingsRows::name(Gtk::Widget& widget, const std::string& name) {
    // The closing -1 ends the variable list of properties and must stay last.
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, name.c_str(), -1);
}

}  // namespace brenlo
