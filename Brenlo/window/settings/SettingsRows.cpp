#include "Brenlo/window/settings/SettingsRows.h"

#include <gtkmm/stringlist.h>

namespace brenlo {

SettingsRows::SettingsRows() : page_(adw_preferences_page_new()) {}

SettingsRows::~SettingsRows() {
    for (auto& connection : connections_) connection.disconnect();
}

GtkWidget* SettingsRows::group(const char* header) {
    GtkWidget* group = adw_preferences_group_new();
    if (header) adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(group), header);
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page_), ADW_PREFERENCES_GROUP(group));
    return group;
}

Gtk::Label& SettingsRows::footer(GtkWidget* group, const std::string& text) {
    auto* label = Gtk::make_managed<Gtk::Label>(text);
    label->set_wrap(true);
    label->set_xalign(0);
    label->set_margin_top(6);
    label->add_css_class("dim-label");
    label->add_css_class("caption");
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), GTK_WIDGET(label->gobj()));
    return *label;
}

GtkWidget* SettingsRows::row(GtkWidget* group, const char* title, Gtk::Widget& control) {
    GtkWidget* row = adw_action_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title);
    control.set_valign(Gtk::Align::CENTER);
    adw_action_row_add_suffix(ADW_ACTION_ROW(row), GTK_WIDGET(control.gobj()));
    name(control, title);
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), row);
    return row;
}

Gtk::Switch& SettingsRows::toggle(GtkWidget* group, const char* title, std::function<bool()> read,
                                  std::function<void(bool)> write, sigc::signal<void()>& changed) {
    auto* control = Gtk::make_managed<Gtk::Switch>();
    control->set_active(read());
    GtkWidget* line = row(group, title, *control);
    adw_action_row_set_activatable_widget(ADW_ACTION_ROW(line), GTK_WIDGET(control->gobj()));
    // Following the model sets the switch to the model's value, which writes nothing new.
    control->property_active().signal_changed().connect([control, read, write] {
        if (control->get_active() != read()) write(control->get_active());
    });
    keep(changed.connect([control, read] { control->set_active(read()); }));
    return *control;
}

Gtk::DropDown& SettingsRows::picker(GtkWidget* group, const char* title, const std::vector<std::string>& choices,
                                    std::function<unsigned()> read, std::function<void(unsigned)> write,
                                    sigc::signal<void()>& changed) {
    std::vector<Glib::ustring> texts(choices.begin(), choices.end());
    auto* control = Gtk::make_managed<Gtk::DropDown>(Gtk::StringList::create(texts));
    control->set_selected(read());
    row(group, title, *control);
    control->property_selected().signal_changed().connect([control, read, write] {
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
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), FALSE);
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title);
    control->set_halign(Gtk::Align::START);
    control->set_margin(6);
    gtk_list_box_row_set_child(GTK_LIST_BOX_ROW(row), GTK_WIDGET(control->gobj()));
    name(*control, title);
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), row);
    return *control;
}

void SettingsRows::name(Gtk::Widget& widget, const std::string& name) {
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, name.c_str(), -1);
}

}  // namespace brenlo
