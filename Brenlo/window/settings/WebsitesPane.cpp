/*
 * Builds the page of website settings: a default zoom picker, switches for stored options and a
 * button leading to the website data. The picker works with list positions while the options store
 * a percentage, so zoomPosition() and zoomChoices translate between the two.
 */
#include "Brenlo/window/settings/WebsitesPane.h"

#include <algorithm>

#include <gtk/gtk.h>

namespace brenlo {

WebsitesPane::WebsitesPane(BrowserSession& session, SettingsViewState& state) : session_(session) {
    GtkWidget* personal = rows_.group(personalHeader);
    std::vector<std::string> zooms;
    // The names keep the order of zoomChoices, so a position in the picker is also an index there;
    // an entry of 125 reads "125%".
    for (int each : zoomChoices) zooms.push_back(std::to_string(each) + "%");
    zoom = &rows_.picker(
        personal, zoomTitle, zooms, [this] { return zoomPosition(session_.preferences.options().zoom); },
        [this](unsigned chosen) { session_.preferences.modify([&](Options& o) { o.zoom = zoomChoices.at(chosen); }); },
        session_.preferences.signalChanged());
    popups = &option(personal, popupsTitle, &Options::blockPopups);
    autoplay = &option(personal, autoplayTitle, &Options::allowAutoplay);
    rows_.footer(personal, personalFooter);

    GtkWidget* scripts = rows_.group(nullptr);
    javaScript = &option(scripts, javaScriptTitle, &Options::javaScript);
    rows_.footer(scripts, javaScriptFooter);

    GtkWidget* data_ = rows_.group(nullptr);
    // Only sets a flag in the view state, which must outlive the button.
    data = &rows_.button(data_, dataTitle, [&state] { state.showData = true; });
    rows_.footer(data_, dataFooter);
}

unsigned WebsitesPane::zoomPosition(int zoom) {
    auto found = std::find(zoomChoices.begin(), zoomChoices.end(), zoom);
    // A stored zoom that is not among the choices gives GTK's "no position" value, so no choice is
    // presented as the current one. A match in the third entry gives 2.
    return found == zoomChoices.end() ? GTK_INVALID_LIST_POSITION : unsigned(found - zoomChoices.begin());
}

Gtk::Switch& WebsitesPane::option(GtkWidget* group, const char* title, bool Options::*field) {
    return rows_.option(group, title, session_.preferences, field);
}

}  // namespace brenlo
