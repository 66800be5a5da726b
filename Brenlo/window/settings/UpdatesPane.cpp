/*
 * Builds the updates page: a header row with the logo, version line and check button, then the
 * rows that depend on the session's store monitor. The monitor is optional, and without it the
 * header and footer still appear but the automatic switch and the newer-version row are not made.
 * follow() copies the monitor's newer version into its row, once at the end of construction and
 * again whenever the monitor reports a change.
 */
#include "Brenlo/window/settings/UpdatesPane.h"

#include <gtkmm/box.h>

#include "Brenlo/updates/StoreMonitor.h"
#include "Brenlo/widgets/BrenloMark.h"
#include "BuildConfig.h"

namespace brenlo {

UpdatesPane::UpdatesPane(BrowserSession& session, SettingsViewState& state) : session_(session) {
    buildHeader(rows_.group(nullptr), state);

    GtkWidget* checks = rows_.group(nullptr);
    // Without a monitor, automatic, available and availableRow stay null; follow() relies on this.
    if (session_.updates) {
        StoreMonitor& monitor = *session_.updates;
        automatic = &rows_.toggle(
            checks, automaticTitle, [&monitor] { return monitor.automatic().get(); },
            [&monitor](bool on) { monitor.setAutomatic(on); }, monitor.automatic().signalChanged());
        available = &rows_.value(checks, availableTitle, "");
        // value() returns only the label holding the text, so the enclosing list row is looked up
        // from it. Hiding just the label would leave the row's title on show.
        availableRow = gtk_widget_get_ancestor(GTK_WIDGET(available->gobj()), GTK_TYPE_LIST_BOX_ROW);
        rows_.keep(monitor.newerVersion.observe([this] { follow(); }));
    }
    rows_.footer(checks, automaticFooter);
    follow();
}

// If the shown version is 1.4, the line reads "Version 1.4 · " followed by the target label.
std::string UpdatesPane::versionLine(const std::string& installed) {
    // The version About and the update sheet show too: a build tree's is the one it was built as.
    return versionPrefix + StoreMonitor::shownVersion(installed) + targetSeparator + build::targetLabel;
}

void UpdatesPane::buildHeader(GtkWidget* group, SettingsViewState& state) {
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 14);
    line->set_valign(Gtk::Align::CENTER);
    line->set_margin_top(6);
    line->set_margin_bottom(6);
    line->set_margin_start(12);
    line->set_margin_end(12);
    auto* mark = Gtk::make_managed<BrenloMark>(false);
    mark->set_size_request(markSize, markSize);
    mark->set_valign(Gtk::Align::CENTER);
    line->append(*mark);

    auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4);
    texts->set_valign(Gtk::Align::CENTER);
    auto* name = Gtk::make_managed<Gtk::Label>(nameTitle);
    name->add_css_class("title-2");
    name->set_xalign(0);
    texts->append(*name);
    // Takes the version the monitor holds when there is one, so the header agrees with it, and
    // asks for the installed version directly otherwise.
    version = Gtk::make_managed<Gtk::Label>(
        versionLine(session_.updates ? session_.updates->installed : StoreMonitor::installedVersion()));
    version->add_css_class("dim-label");
    version->set_xalign(0);
    texts->append(*version);
    texts->set_hexpand(true);
    line->append(*texts);

    check = Gtk::make_managed<Gtk::Button>(checkTitle);
    check->set_valign(Gtk::Align::CENTER);
    // The click only raises a flag in the shared view state, which is captured by reference and so
    // must outlive the button.
    check->signal_clicked().connect([&state] { state.showUpdates = true; });
    SettingsRows::name(*check, checkTitle);
    line->append(*check);

    GtkWidget* row = adw_preferences_row_new();
    // The button inside carries the action, so the row itself does not react to activation.
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), FALSE);
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), nameTitle);
    gtk_list_box_row_set_child(GTK_LIST_BOX_ROW(row), GTK_WIDGET(line->gobj()));
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), row);
}

void UpdatesPane::follow() {
    // This check also guards the next line: the label exists only if session_.updates was set when
    // the pane was built.
    if (!available) return;
    const auto& newer = session_.updates->newerVersion.get();
    // A newer version 2.1 shows as "v2.1"; with none the text is emptied and the row hidden.
    available->set_text(newer ? availablePrefix + *newer : "");
    if (availableRow) gtk_widget_set_visible(availableRow, newer.has_value());
}

}  // namespace brenlo
