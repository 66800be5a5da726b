#pragma once

// The row builder every Settings pane shares: a preferences page of groups, rows with a control
// at their end, footers, and the two-way bindings that keep each control and its model equal.
// A control writes its model on every change the user makes and follows a change made elsewhere;
// the bindings end when the pane's rows do.

#include <functional>
#include <string>
#include <vector>

#include <adwaita.h>
#include <gtkmm/button.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/label.h>
#include <gtkmm/switch.h>
#include <sigc++/sigc++.h>

#include "Brenlo/core/Preferences.h"

namespace brenlo {

class SettingsRows {
public:
    // The responses of a confirmation.
    static constexpr const char* confirmResponse = "confirm";
    static constexpr const char* cancelResponse = "cancel";
    static constexpr const char* cancelLabel = "Cancel";

    SettingsRows();
    ~SettingsRows();
    SettingsRows(const SettingsRows&) = delete;
    SettingsRows& operator=(const SettingsRows&) = delete;

    // The preferences page the rows go into (owned by whoever adds it to a container).
    GtkWidget* page() const { return page_; }

    // A new group at the end of the page; `header` may be null.
    GtkWidget* group(const char* header);
    // A dim text below the group's rows.
    Gtk::Label& footer(GtkWidget* group, const std::string& text);
    // A text in the secondary style inside the group, below the rows added so far.
    Gtk::Label& note(GtkWidget* group, const std::string& text);
    // A row titled `title` showing a value it cannot change.
    Gtk::Label& value(GtkWidget* group, const char* title, const std::string& text);
    // A row titled `title` ending in `control`, which gets the same accessible name.
    GtkWidget* row(GtkWidget* group, const char* title, Gtk::Widget& control);

    // A switch row that reads `read`, calls `write` with each change the user makes and follows
    // `changed`. After a write it shows the model as it really is, for writes that are refused.
    Gtk::Switch& toggle(GtkWidget* group, const char* title, std::function<bool()> read,
                        std::function<void(bool)> write, sigc::signal<void()>& changed);
    // A switch row bound to the option `field`; `after` runs after each change the user makes.
    Gtk::Switch& option(GtkWidget* group, const char* title, Preferences& preferences, bool Options::*field,
                        std::function<void(bool)> after = {});
    // A picker row of `choices`, bound like a switch to the index of the chosen one; a read of
    // GTK_INVALID_LIST_POSITION selects nothing.
    Gtk::DropDown& picker(GtkWidget* group, const char* title, const std::vector<std::string>& choices,
                          std::function<unsigned()> read, std::function<void(unsigned)> write,
                          sigc::signal<void()>& changed);
    // A row that is a button.
    Gtk::Button& button(GtkWidget* group, const char* title, std::function<void()> press);

    // Keeps `connection` for as long as the rows live.
    void keep(sigc::connection connection) { connections_.push_back(connection); }

    // Presents a confirmation over `parent` whose one destructive action reads `action`; Escape
    // and "Cancel" cancel. `answered` hears whether the action was chosen, once, as the dialog
    // closes itself. Whoever keeps the dialog stops it with `dismiss`.
    static GtkWidget* confirm(GtkWidget* parent, const std::string& title, const char* message, const char* action,
                              std::function<void(bool)> answered);
    // Closes a confirmation without an answer.
    static void dismiss(GtkWidget*& confirmation);

    // Gives `widget` the accessible name `name`.
    static void name(Gtk::Widget& widget, const std::string& name);

private:
    GtkWidget* page_;
    std::vector<sigc::connection> connections_;
};

}  // namespace brenlo
